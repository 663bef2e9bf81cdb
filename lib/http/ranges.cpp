#include "lib/http/ranges.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lib/ascii/random.hpp"
#include "lib/mlog/mlog.hpp"
#include "lib/strings/parser.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/log/log.hpp"
#include "platform/mime/mime.hpp"

namespace lib::http {

namespace {

// Each range position is answered with at most this many bytes.
constexpr std::int64_t maxRangeLength = 8388608;
// More parts than this, once joined, are answered with the whole body.
constexpr std::size_t maxRangeParts = 64;

}  // namespace

std::string RangePosition::String() const {
  if (start && end) return fmt::format("{}-{}", *start, *end);
  if (start) return fmt::format("{}-", *start);
  if (end) return fmt::format("-{}", *end);
  return "*";
}

std::string RangePosition::ContentRange(std::string_view u, std::int64_t size) const {
  if (size != 0) return fmt::format("{} {}/{}", u, String(), size);
  return fmt::format("{} {}/*", u, String());
}

bool Range::Add(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!start && !end) return false;
  if (!start && *end < 1) return false;
  if (start && !end && *start < 0) return false;
  if (start && end && (*start < 0 || *end < 0 || *end < *start)) return false;
  if (!positions.empty()) {
    const RangePosition& last = positions.back();
    if (!last.end) return false;
    if (!last.start) {
      if (!(start && end)) return false;
    } else if (!start) {
      // A suffix after a closed position is accepted.
    } else if (*start <= *last.end) {
      return false;
    }
  }
  RangePosition p;
  p.unit = unit;
  p.start = start;
  p.end = end;
  positions.push_back(std::move(p));
  return true;
}

namespace {

std::optional<std::int64_t> parseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Magnitude limit: INT64_MAX, or one more for a negative number.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (neg ? 1 : 0);
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!neg) return static_cast<std::int64_t>(v);
  return v == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
}

}  // namespace

Range ParseRange(std::string_view value) {
  Range r;
  lib::strings::Parser p(value, "=");
  for (;;) {
    auto t = p.ReadNoSpace();
    if (t.delim == -1) return r;
    if (t.text.empty()) continue;
    r.unit = platform::asciiLower(t.text);
    break;
  }
  p.SetDelimiters("-,");
  // Reads on until a delimiter other than "-" has been passed.
  auto skip = [&](int delim) {
    while (delim == '-') delim = p.ReadNoSpace().delim;
  };
  for (;;) {
    auto t = p.ReadNoSpace();
    if (t.text.empty()) {
      if (t.delim == ',') continue;
      if (t.delim == -1) return r;
      // "-N": a suffix position.
      auto n = p.ReadNoSpace();
      if (n.delim == '-') {
        skip(n.delim);
        continue;
      }
      if (auto v = parseInt64(n.text); v && *v != 0) r.Add(std::nullopt, *v);
      if (n.delim == -1) return r;
      continue;
    }
    if (t.delim == ',') continue;
    if (t.delim == -1) return r;
    auto start = parseInt64(t.text);
    if (!start) {
      skip('-');
      continue;
    }
    auto e = p.ReadNoSpace();
    if (e.delim == '-') {
      skip(e.delim);
      continue;
    }
    if (e.text.empty()) {
      r.Add(*start, std::nullopt);
    } else if (auto end = parseInt64(e.text)) {
      r.Add(*start, *end);
    }
    if (e.delim == -1) return r;
  }
}

std::string rangeContentType(SeekBody& body) {
  auto head = body.ReadAt(0, platform::mime::sniffLen);
  if (!head || head->empty()) return "application/octet-stream";
  return platform::mime::DetectContentType(*head);
}

void responseWrite(std::string_view name, ResponseWriter& w, const Request& r, SeekBody& body) {
  auto size = body.Size();
  if (!size) {
    w.WriteHeader(500);
    return;
  }
  w.WriteHeader(200);
  auto wr = body.WriteTo(w, 0, static_cast<std::size_t>(*size));
  if (!wr) lib::mlog::Errf("{}: {} {}: {}", name, r.Method, r.Path, wr.error().message());
}

namespace {

// A position resolved against the body's size: bytes [off, off+len).
struct Part {
  std::int64_t off;
  std::int64_t len;
  std::int64_t last() const { return off + len - 1; }
};

// The position as bytes of a body of size bytes, cut to maxRangeLength; no
// value when no byte of it lies in the body (start at or past the end).
std::optional<Part> resolve(const RangePosition& pos, std::int64_t size) {
  std::int64_t first = 0, last = size - 1;
  if (!pos.start) {
    first = *pos.end >= size ? 0 : size - *pos.end;
  } else {
    first = *pos.start;
    if (pos.end && *pos.end < last) last = *pos.end;
  }
  if (first >= size || size == 0) return std::nullopt;
  return Part{first, std::min(last - first + 1, maxRangeLength)};
}

// Sorts the parts and joins those that overlap or touch, so that no byte
// is sent twice whatever order and overlap the request asked for.
void coalesce(std::vector<Part>& parts) {
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.off < b.off; });
  std::size_t kept = 0;
  for (const Part& p : parts) {
    if (kept > 0 && p.off <= parts[kept - 1].last() + 1) {
      Part& prev = parts[kept - 1];
      prev.len = std::max(prev.last(), p.last()) - prev.off + 1;
      continue;
    }
    parts[kept++] = p;
  }
  parts.resize(kept);
}

// "bytes 0-99/1000"
std::string contentRange(std::string_view unit, const Part& p, std::int64_t size) {
  return fmt::format("{} {}-{}/{}", unit, p.off, p.last(), size);
}

// The 416 answer: the first position that could not be read, as asked.
void unsatisfiable(ResponseWriter& w, std::string_view unit, RangePosition pos, std::int64_t size) {
  // A start past the end, open-ended, reads "bytes */SIZE".
  if (pos.start && !pos.end && *pos.start > size) pos.start.reset();
  if (pos.start && !pos.end) pos.end = size - 1;
  w.Header().Set("Content-Range", pos.ContentRange(unit, size));
  w.WriteHeader(416);
}

// A multipart/byteranges answer, each part written from the body as it
// is (shared or sent from its file, not copied into one string).
void writeMultipart(ResponseWriter& w, const Request& r, SeekBody& body, const std::vector<Part>& parts,
                    std::string_view unit, std::string_view contentType, std::int64_t size) {
  auto boundary = lib::ascii::Random("0123456789abcedf", 16);
  if (!boundary) {
    lib::mlog::Errf("{}: {}", "handleRange", boundary.error().message());
    w.WriteHeader(500);
    return;
  }
  std::vector<std::string> heads;
  std::int64_t length = 0;
  for (const Part& p : parts) {
    heads.push_back(fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n", *boundary, contentType,
                                contentRange(unit, p, size)));
    length += static_cast<std::int64_t>(heads.back().size()) + p.len + 2;
  }
  const std::string tail = fmt::format("--{}--\r\n", *boundary);
  length += static_cast<std::int64_t>(tail.size());
  w.Header().Set("Content-Type", fmt::format("multipart/byteranges; boundary={}", *boundary));
  w.Header().Set("Content-Length", std::to_string(length));
  w.WriteHeader(206);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto wr = w.Write(heads[i]);
    if (wr) {
      if (auto body_ = body.WriteTo(w, parts[i].off, static_cast<std::size_t>(parts[i].len)); !body_) {
        wr = std::unexpected(body_.error());
      }
    }
    if (wr) wr = w.Write("\r\n");
    if (!wr) {
      lib::mlog::Errf("{}: {} {}: {}", "handleRange", r.Method, r.Path, wr.error().message());
      return;
    }
  }
  if (auto wr = w.Write(tail); !wr) lib::mlog::Errf("{}: {}", "handleRange", wr.error().message());
}

}  // namespace

void handleRange(ResponseWriter& w, const Request& r, SeekBody& body, std::string contentType,
                 std::string_view value) {
  Range rng = ParseRange(value);
  if (rng.positions.empty()) return responseWrite("handleRange", w, r, body);
  if (rng.unit != "bytes") {
    w.WriteHeader(406);
    return;
  }
  if (contentType.empty()) contentType = rangeContentType(body);
  auto sizeR = body.Size();
  if (!sizeR) {
    platform::log::Print(fmt::format("{}: seek body size: {}", "handleRange", sizeR.error().message()));
    w.WriteHeader(416);
    return;
  }
  const std::int64_t size = *sizeR;
  std::vector<Part> parts;
  parts.reserve(rng.positions.size());
  for (const RangePosition& pos : rng.positions) {
    auto part = resolve(pos, size);
    if (!part) return unsatisfiable(w, rng.unit, pos, size);
    parts.push_back(*part);
  }
  // Overlapping or touching ranges would send bytes twice: a request can
  // otherwise ask for a small file many times over.
  coalesce(parts);
  // Many small parts cost more than the file itself: the whole file is the
  // cheaper answer, and one a client must accept.
  if (parts.size() > maxRangeParts) return responseWrite("handleRange", w, r, body);
  if (parts.size() == 1) {
    const Part& p = parts.front();
    w.Header().Set("Content-Length", std::to_string(p.len));
    w.Header().Set("Content-Range", contentRange(rng.unit, p, size));
    w.Header().Set("Content-Type", contentType);
    w.WriteHeader(206);
    auto wr = body.WriteTo(w, p.off, static_cast<std::size_t>(p.len));
    if (!wr) lib::mlog::Errf("{}: {}", "handleRange", wr.error().message());
    return;
  }
  writeMultipart(w, r, body, parts, rng.unit, contentType, size);
}

}  // namespace lib::http
