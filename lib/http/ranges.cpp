#include "lib/http/ranges.hpp"

#include <fmt/format.h>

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
  struct Part {
    RangePosition pos;
    std::int64_t off;
    std::size_t len;
  };
  std::vector<Part> parts;
  for (RangePosition pos : rng.positions) {
    if (pos.start && !pos.end) {
      if (*pos.start > size) {
        RangePosition unknown = pos;
        unknown.start.reset();
        unknown.end.reset();
        w.Header().Set("Content-Range", unknown.ContentRange(rng.unit, size));
        w.WriteHeader(416);
        return;
      }
      pos.end = size - 1;
    } else if (!pos.start) {
      pos.start = *pos.end > size ? 0 : size - *pos.end;
      pos.end = size - 1;
    } else if (*pos.end > size - 1 && *pos.start < size) {
      // A range running past the content ends at its last byte.
      pos.end = size - 1;
    }
    std::int64_t len = *pos.end - *pos.start + 1;
    if (len > maxRangeLength) {
      len = maxRangeLength;
      pos.end = *pos.start + maxRangeLength - 1;
    }
    auto got = len > 0 ? body.ReadAt(*pos.start, static_cast<std::size_t>(len)) : Result<std::string_view>{};
    if (!got || got->empty()) {
      std::string cause = !got ? got.error().message() : "EOF";
      platform::log::Print(fmt::format("{}: range {}/{}: {}", "handleRange", pos.String(), size, cause));
      w.Header().Set("Content-Range", pos.ContentRange(rng.unit, size));
      w.WriteHeader(416);
      return;
    }
    parts.push_back(Part{pos, *pos.start, got->size()});
  }
  if (parts.size() == 1) {
    const Part& p = parts.front();
    w.Header().Set("Content-Length", std::to_string(p.len));
    w.Header().Set("Content-Range", p.pos.ContentRange(rng.unit, size));
    w.Header().Set("Content-Type", contentType);
    w.WriteHeader(206);
    auto wr = body.WriteTo(w, p.off, p.len);
    if (!wr) lib::mlog::Errf("{}: {}", "handleRange", wr.error().message());
    return;
  }
  auto boundary = lib::ascii::Random("0123456789abcedf", 16);
  if (!boundary) {
    lib::mlog::Errf("{}: {}", "handleRange", boundary.error().message());
    w.WriteHeader(500);
    return;
  }
  std::string out;
  for (const Part& p : parts) {
    out += fmt::format("--{}\r\n", *boundary);
    out += fmt::format("{}: {}\r\n", "Content-Type", contentType);
    out += fmt::format("{}: {}\r\n\r\n", "Content-Range", p.pos.ContentRange(rng.unit, size));
    auto got = body.ReadAt(p.off, p.len);
    if (got) out += *got;
    out += "\r\n";
  }
  out += fmt::format("--{}--\r\n", *boundary);
  w.Header().Set("Content-Type", fmt::format("{}; boundary={}", "multipart/byteranges", *boundary));
  w.Header().Set("Content-Length", std::to_string(out.size()));
  w.WriteHeader(206);
  auto wr = w.Write(out);
  if (!wr) lib::mlog::Errf("{}: {}", "handleRange", wr.error().message());
}

}  // namespace lib::http
