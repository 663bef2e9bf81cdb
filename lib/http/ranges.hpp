// Byte-range requests: parsing a Range header into positions and answering
// it from a body that can be read at any offset, with one part (206 and
// Content-Range) or several (multipart/byteranges).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/types.hpp"

namespace lib::http {

// One requested range: start-end, start- (to the end) or -N (last N bytes).
struct RangePosition {
  std::string unit;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;  // inclusive
  std::optional<std::int64_t> length;
  std::string content;

  const std::string& Content() const { return content; }
  // "0-99", "900-", "-100" or "*".
  std::string String() const;
  // "bytes 0-99/1000"; "bytes 0-99/*" for a size of 0.
  std::string ContentRange(std::string_view unit, std::int64_t size) const;
};

struct Range {
  std::string unit;  // lower case
  std::vector<RangePosition> positions;

  // Appends a position when it keeps the list ascending and
  // non-overlapping; false when refused.
  bool Add(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
};

// Parses a Range header value; what does not parse is dropped.
Range ParseRange(std::string_view value);

// A body that can be measured and read at any offset: bytes in memory or a
// host file.
class SeekBody {
 public:
  virtual ~SeekBody() = default;
  virtual Result<std::int64_t> Size() = 0;
  // Up to n bytes from off; fewer at the end.
  virtual Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) = 0;
  // Sends bytes [off, off+n) through w (without copying when possible).
  virtual Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) = 0;
};

// Answers a Range request from body (content type "" : sniffed).
void handleRange(ResponseWriter& w, const Request& r, SeekBody& body, std::string contentType,
                 std::string_view value);
// The sniffed type of the first 512 bytes; "application/octet-stream" when
// nothing can be read.
std::string rangeContentType(SeekBody& body);
// Writes the whole body with status 200.
void responseWrite(std::string_view name, ResponseWriter& w, const Request& r, SeekBody& body);

}  // namespace lib::http
