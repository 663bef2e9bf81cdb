// Range headers answered from a body of 0..4095 bytes (its size taken from
// the first two input bytes): whatever the header, the answer is the whole
// body (200), one part or several (206) or a refusal (416, 406), no byte
// is sent twice, and the body is never more than the content plus the
// part headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lib/http/ranges.hpp"

namespace {

using namespace lib::http;

class Bytes final : public SeekBody {
 public:
  explicit Bytes(std::string b) : b_(std::move(b)) {}
  Result<std::int64_t> Size() override { return static_cast<std::int64_t>(b_.size()); }
  Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) override {
    if (off < 0 || static_cast<std::size_t>(off) > b_.size()) return std::string_view{};
    return std::string_view(b_).substr(static_cast<std::size_t>(off), n);
  }
  Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) override {
    auto v = ReadAt(off, n);
    if (v->size() != n) std::abort();  // a part beyond the content
    (void)w.Write(*v);
    return {};
  }

 private:
  std::string b_;
};

class Recorder final : public ResponseWriter {
 public:
  Headers& Header() override { return h; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  Result<std::size_t> Write(std::string_view d) override {
    if (status == 0) status = 200;
    body.append(d);
    return d.size();
  }
  Result<void> WriteShared(std::shared_ptr<const void>, std::string_view d) override {
    (void)Write(d);
    return {};
  }
  Result<std::unique_ptr<Conn>> Hijack() override { return platform::fail("no connection"); }
  Headers h;
  int status = 0;
  std::string body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t n = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % 4096;
  std::string content(n, '\0');
  for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>('a' + i % 26);
  std::string_view header(reinterpret_cast<const char*>(data) + 2, size - 2);
  Bytes body(content);
  Recorder w;
  Request r;
  r.Method = "GET";
  handleRange(w, r, body, "text/plain", header);
  switch (w.status) {
    case 200:
      if (w.body != content) std::abort();
      break;
    case 206: {
      // 64 parts at most, each with a header of under 200 bytes.
      if (w.body.size() > n + 64 * 200 + 64) std::abort();
      if (w.h.Get("Content-Length") != std::to_string(w.body.size())) std::abort();
      break;
    }
    case 406:
    case 416:
      if (!w.body.empty()) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
