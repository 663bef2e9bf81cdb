#include "lib/http/server.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <atomic>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "lib/ascii/random.hpp"
#include "lib/errors/errors.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/mlog/mlog.hpp"
#include "lib/strings/parser.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/log/log.hpp"
#include "platform/mime/mime.hpp"

namespace lib::http {

using lib::memfs::Node;
using lib::memfs::NodePtr;

namespace {

constexpr auto defaultConnTimeout = std::chrono::seconds(30);
constexpr std::size_t defaultHeaderLimit = 1048576;
constexpr auto minShutdownWait = std::chrono::seconds(5);
constexpr auto minKeepAlive = std::chrono::seconds(5);
constexpr std::int64_t maxRangeLength = 8388608;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

bool isNotExist(const Error& e) { return platform::is(e, std::errc::no_such_file_or_directory); }

std::int64_t unixSeconds(platform::os::Time t) {
  using namespace std::chrono;
  return floor<seconds>(t.time_since_epoch()).count();
}

// Parses "Mon, 02 Jan 2006 15:04:05 MST" into Unix seconds; the zone
// abbreviation is read as UTC.
std::optional<std::int64_t> parseHTTPTime(std::string_view v) {
  std::string s(trimSpace(v));
  std::tm tm{};
  const char* rest = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (rest == nullptr || *rest != ' ') return std::nullopt;
  ++rest;
  std::string_view zone(rest);
  if (zone.empty()) return std::nullopt;
  for (char c : zone) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return static_cast<std::int64_t>(::timegm(&tm));
}

void notFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

}  // namespace

// Bodies of at least minBytes that are sent more than once are copied into
// a sealed anonymous memory file; later answers send that file's pages
// (sendfile) instead of copying the bytes into the socket. The first answer
// only records the body, so a page that is replaced after one answer (a
// page being edited in the preview) costs no file. The key is the content
// buffer, which never changes while an entry holds it; a changed node has a
// new buffer, and entries whose buffer nobody else holds any more are
// dropped whenever a body is recorded, with their files.
struct Server::bodyFiles {
  static constexpr std::size_t minBytes = 16384;
  static constexpr std::size_t maxTotal = 256u << 20;  // bytes copied into files
  static constexpr std::size_t maxEntries = 256;       // and so at most this many descriptors

  struct fd {
    int v = -1;
    ~fd() {
      if (v >= 0) ::close(v);
    }
  };
  struct entry {
    lib::memfs::Bytes bytes;
    std::shared_ptr<fd> file;  // null until the body is sent a second time
    std::unique_ptr<std::atomic<std::uint64_t>> used;  // clock value of the last use
  };

  // The memory file of b, made on its second use; null on the first use,
  // when b is too small or when no file can be made. Hits take the lock
  // shared only.
  std::shared_ptr<fd> get(const lib::memfs::Bytes& b) {
    if (b.size() < minBytes || b.size() > maxTotal / 4) return nullptr;
    bool known = false;
    {
      std::shared_lock lock(mu);
      auto it = m.find(b.data());
      known = it != m.end() && it->second.bytes.size() == b.size();
      if (known) {
        // Hits only read the clock (insertions advance it) and write the
        // entry's stamp when it changes, so that loops serving the same
        // files do not contend for one cache line per answer.
        const std::uint64_t now = clock.load(std::memory_order_relaxed);
        if (it->second.used->load(std::memory_order_relaxed) != now) {
          it->second.used->store(now, std::memory_order_relaxed);
        }
        if (it->second.file) return it->second.file;
      }
    }
    if (!known) {
      record(b);
      return nullptr;
    }
    auto f = makeFile(b);
    if (!f) return nullptr;
    std::unique_lock lock(mu);
    auto it = m.find(b.data());
    if (it == m.end() || it->second.bytes.size() != b.size()) return f;  // dropped meanwhile: use it once
    if (it->second.file) return it->second.file;                         // made meanwhile
    makeRoom(b.size(), 0);
    it = m.find(b.data());
    if (it == m.end()) return f;
    it->second.file = f;
    total += b.size();
    return f;
  }

 private:
  static std::shared_ptr<fd> makeFile(const lib::memfs::Bytes& b) {
    auto f = std::make_shared<fd>();
    f->v = ::memfd_create("velmo-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f->v < 0) return nullptr;
    std::size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::write(f->v, b.data() + done, b.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;
      done += static_cast<std::size_t>(n);
    }
    ::fcntl(f->v, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return f;
  }

  // Records the first use of b.
  void record(const lib::memfs::Bytes& b) {
    std::unique_lock lock(mu);
    auto it = m.find(b.data());
    if (it != m.end()) {
      if (it->second.bytes.size() == b.size()) return;  // recorded meanwhile
      erase(it);
    }
    dropSuperseded();
    makeRoom(0, 1);
    auto used = std::make_unique<std::atomic<std::uint64_t>>(clock.fetch_add(1, std::memory_order_relaxed) + 1);
    m.emplace(b.data(), entry{b, nullptr, std::move(used)});
  }

  // Drops the entries whose content only this cache still holds: their node
  // has moved on to new bytes, so they are never asked for again.
  void dropSuperseded() {
    for (auto it = m.begin(); it != m.end();) {
      if (it->second.bytes.owners() == 1) {
        it = erase(it);
      } else {
        ++it;
      }
    }
  }

  // Least recently used out until `bytes` more file bytes and `entries`
  // more entries fit.
  void makeRoom(std::size_t bytes, std::size_t entries) {
    while (!m.empty() && (total + bytes > maxTotal || m.size() + entries > maxEntries)) {
      auto oldest = m.begin();
      for (auto i = m.begin(); i != m.end(); ++i) {
        if (i->second.used->load(std::memory_order_relaxed) < oldest->second.used->load(std::memory_order_relaxed)) {
          oldest = i;
        }
      }
      erase(oldest);
    }
  }

  using map = std::unordered_map<const char*, entry>;
  map::iterator erase(map::iterator it) {
    if (it->second.file) total -= it->second.bytes.size();
    return m.erase(it);
  }

  std::shared_mutex mu;  // guards m and total
  map m;
  std::size_t total = 0;  // bytes of the entries that have a file
  std::atomic<std::uint64_t> clock{0};
};

namespace {

// Bytes held in memory (a node's content), sent without copying.
class MemBody final : public SeekBody {
 public:
  MemBody(lib::memfs::Bytes b, Server::bodyFiles* files)
      : b_(std::make_shared<lib::memfs::Bytes>(std::move(b))), files_(files) {}
  Result<std::int64_t> Size() override { return static_cast<std::int64_t>(b_->size()); }
  Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) override {
    if (off < 0) return platform::fail("seek: invalid offset");
    std::string_view v = b_->view();
    if (static_cast<std::uint64_t>(off) >= v.size()) return std::string_view{};
    return v.substr(static_cast<std::size_t>(off), n);
  }
  Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) override {
    auto v = ReadAt(off, n);
    if (!v) return std::unexpected(v.error());
    if (files_ != nullptr && v->size() >= Server::bodyFiles::minBytes) {
      if (auto f = files_->get(*b_)) {
        int fd = f->v;
        return w.WriteFile(std::move(f), fd, off, v->size());
      }
    }
    return w.WriteShared(b_, *v);
  }

 private:
  std::shared_ptr<lib::memfs::Bytes> b_;
  Server::bodyFiles* files_;
};

// A host file, read on demand.
class FileBody final : public SeekBody {
 public:
  FileBody(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileBody() override { ::close(fd_); }
  Result<std::int64_t> Size() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return platform::fail(platform::pathError("stat", path_, errno));
    return static_cast<std::int64_t>(st.st_size);
  }
  Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) override {
    buf_.resize(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf_.data() + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return platform::fail(platform::pathError("read", path_, errno));
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    buf_.resize(got);
    return std::string_view(buf_);
  }
  Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) override {
    auto v = ReadAt(off, n);
    if (!v) return std::unexpected(v.error());
    auto r = w.Write(*v);
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  int fd_;
  std::string path_;
  std::string buf_;
};

// The form values of a request, created when absent.
Values& formOf(Request& r) {
  if (!r.Form) r.Form.emplace();
  return *r.Form;
}

void copyPathValues(Request& r, const std::map<std::string, std::string>* vals) {
  if (vals == nullptr) return;
  for (const auto& [k, v] : *vals) {
    if (k.empty() || v.empty()) continue;
    formOf(r).Set(k, v);
  }
}

}  // namespace

// Types

std::string_view RequestTypeString(std::string_view t) {
  if (t == RequestTypeForm) return "application/x-www-form-urlencoded";
  if (t == RequestTypeMultipartForm) return "multipart/form-data";
  if (t == RequestTypeJSON) return "application/json";
  if (t == RequestTypeXML) return "text/xml; charset=utf-8";
  if (t == RequestTypeHTML) return "text/html; charset=utf-8";
  return "";
}

std::string_view ResponseTypeString(std::string_view t) {
  if (t == ResponseTypeXML) return "text/xml; charset=utf-8";
  if (t == ResponseTypeHTML) return "text/html; charset=utf-8";
  if (t == ResponseTypeJSON) return "application/json";
  if (t == ResponseTypePlain) return "text/plain; charset=utf-8";
  if (t == ResponseTypeBinary) return "application/octet-stream";
  return "";
}

// CORS

void CORSOptions::init() {
  allowOriginsAll = std::find(AllowOrigins.begin(), AllowOrigins.end(), "*") != AllowOrigins.end();
  for (auto& h : AllowHeaders) {
    if (h == "*") {
      allowHeadersAll = true;
    } else {
      h = platform::asciiLower(h);
    }
  }
  exposeHeaders.clear();
  for (std::size_t i = 0; i < ExposeHeaders.size(); ++i) {
    if (i > 0) exposeHeaders.push_back(',');
    exposeHeaders += ExposeHeaders[i];
  }
  maxAge = MaxAge > 0 ? std::to_string(MaxAge) : "";
}

void CORSOptions::handle(ResponseWriter& w, const Request& r) const {
  std::string_view origin = r.Header.Get("Origin");
  if (origin.empty()) return;
  Headers& h = w.Header();
  bool allowed = allowOriginsAll;
  for (const auto& o : AllowOrigins) {
    if (o == origin || o == "*") allowed = true;
  }
  if (allowed) h.Set("Access-Control-Allow-Origin", origin);
  if (r.Header.Has("Access-Control-Request-Method")) {
    std::string_view m = r.Header.Get("Access-Control-Request-Method");
    if (m == "DELETE" || m == "GET" || m == "PATCH" || m == "POST" || m == "PUT") {
      h.Set("Access-Control-Allow-Methods", m);
    }
  } else if (!exposeHeaders.empty()) {
    h.Set("Access-Control-Expose-Headers", exposeHeaders);
  }
  handleRequestHeaders(w, r);
  if (!maxAge.empty()) h.Set("Access-Control-Max-Age", maxAge);
  if (AllowCredentials) h.Set("Access-Control-Allow-Credentials", "true");
}

void CORSOptions::handleRequestHeaders(ResponseWriter& w, const Request& r) const {
  if (!r.Header.Has("Access-Control-Request-Headers")) return;
  std::string_view v = r.Header.Get("Access-Control-Request-Headers");
  std::string allowed;
  while (true) {
    std::size_t comma = v.find(',');
    std::string name = platform::asciiLower(trimSpace(v.substr(0, comma)));
    bool ok = allowHeadersAll || std::find(AllowHeaders.begin(), AllowHeaders.end(), name) != AllowHeaders.end();
    if (ok) {
      if (!allowed.empty()) allowed.push_back(',');
      allowed += name;
    }
    if (comma == std::string_view::npos) break;
    v = v.substr(comma + 1);
  }
  if (!allowed.empty()) w.Header().Set("Access-Control-Allow-Headers", allowed);
}

// Options

void ServerOptions::init() {
  if (Address.empty()) Address = ":80";
  while (!BasePath.empty() && BasePath.back() == '/') BasePath.pop_back();
  if (!Conn) {
    Conn = std::make_shared<HTTPServer>();
    Conn->ReadTimeout = defaultConnTimeout;
    Conn->WriteTimeout = defaultConnTimeout;
    Conn->MaxHeaderBytes = defaultHeaderLimit;
    if (ErrorWriter) Conn->ErrorLog = ErrorWriter;
  }
  CORS.init();
}

// Error records

void DefaultErrorHandler(EndpointRequest& req) {
  lib::errors::E rec;
  const platform::Error err = req.Error ? *req.Error : platform::Error("unknown error");
  if (const lib::errors::E* e = lib::errors::As(err)) {
    rec = *e;
    // Codes that are not HTTP statuses (including 1 to 99) answer 500.
    if (rec.Code < 100 || rec.Code > 511) rec.Code = 500;
  } else {
    lib::mlog::Errf("{}: {} {}: {}", "DefaultErrorHandler", req.HTTPRequest->Method, req.HTTPRequest->Path,
                    err.message());
    rec = lib::errors::Wrap(err, 500, "ERR_INTERNAL", "internal server error");
  }
  ResponseWriter& w = *req.HTTPWriter;
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(rec.Code);
  auto wr = w.Write(rec.MarshalJSON());
  if (!wr) lib::mlog::Errf("{}: Write: {}", "DefaultErrorHandler", wr.error().message());
}

// Server-sent events

Result<void> SSEConn::WriteRaw(std::string_view data) {
  std::lock_guard lock(bufrwMtx);
  if (!conn) return platform::fail("WriteRaw: connection closed");
  auto r = conn->Write(data);
  if (!r) return platform::fail(platform::wrap("WriteRaw", r.error()));
  return {};
}

Result<void> SSEConn::WriteEvent(std::string_view event, std::string_view data, std::optional<std::string_view> id) {
  event = trimSpace(event);
  if (data.empty()) return {};
  std::string out;
  out.reserve(data.size() + 32);
  if (!event.empty()) {
    out += "event:";
    out += event;
    out += "\n";
  }
  while (true) {
    std::size_t nl = data.find('\n');
    out += "data:";
    out += data.substr(0, nl);
    out += "\n";
    if (nl == std::string_view::npos) break;
    data = data.substr(nl + 1);
  }
  if (id) {
    out += "id:";
    out += *id;
    out += "\n";
  }
  out += "\n";
  auto r = WriteRaw(out);
  if (!r) return platform::fail(platform::wrap("WriteEvent", r.error()));
  return {};
}

Result<void> SSEConn::WriteRetry(Duration d) {
  std::lock_guard lock(bufrwMtx);
  if (!conn) return platform::fail("WriteRetry: connection closed");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  auto r = conn->Write(fmt::format("retry:{}\n\n", ms));
  if (!r) return platform::fail(platform::wrap("WriteRetry", r.error()));
  return {};
}

void SSEConn::Close() {
  // Shutting the socket down needs no lock and is safe while another thread
  // writes: the write fails, and the descriptor stays valid until the stream
  // is destroyed.
  if (conn) conn->Close();
}

// Ranges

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
  if (!boundary) platform::log::Fatal(fmt::format("Random: {}", boundary.error().message()));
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

// Server

bool Server::idleTimer::reset(Duration d) {
  std::lock_guard lock(mu);
  if (!armed) return false;
  // Only ever later: the waiting thread wakes at the old deadline and waits
  // again, so requests need not wake it.
  deadline = std::chrono::steady_clock::now() + d;
  return true;
}

bool Server::idleTimer::stop() {
  std::lock_guard lock(mu);
  bool was = armed;
  armed = false;
  cv.notify_all();
  return was;
}

Result<std::unique_ptr<Server>> Server::NewServer(ServerOptions options) {
  std::unique_ptr<Server> s(new Server());
  s->bodyFiles_ = std::make_shared<bodyFiles>();
  s->Options = std::move(options);
  s->Options.init();
  HTTPServer& conn = *s->Options.Conn;
  conn.Addr = s->Options.Address;
  Server* self = s.get();
  conn.Handler = [self](ResponseWriter& w, Request& r) { self->ServeHTTP(w, r); };
  if (conn.ReadTimeout.count() == 0) conn.ReadTimeout = defaultConnTimeout;
  if (conn.WriteTimeout.count() == 0) conn.WriteTimeout = defaultConnTimeout;
  if (s->Options.Memfs) {
    if (auto r = s->Options.Memfs->Init(); !r) return platform::fail(platform::wrap("NewServer", r.error()));
  }
  return s;
}

Server::~Server() {
  std::list<stream> all;
  {
    std::lock_guard lock(streamsMu);
    for (auto& st : streams) st.conn->Close();
    all.splice(all.end(), streams);
  }
  for (auto& st : all) {
    if (st.thread.joinable()) st.thread.join();
  }
}

Result<void> Server::serve() {
  Result<void> r;
  if (!Options.Listener.empty()) {
    r = Options.Conn->Serve(std::move(Options.Listener));
  } else {
    r = Options.Conn->ListenAndServe();
  }
  if (!r && IsServerClosed(r.error())) return {};
  return r;
}

Result<void> Server::Start() {
  if (Options.ShutdownIdleDuration.count() <= 0) return serve();
  shutdownIdleTimer = std::make_unique<idleTimer>();
  idleTimer& t = *shutdownIdleTimer;
  {
    std::lock_guard lock(t.mu);
    t.armed = true;
    t.deadline = std::chrono::steady_clock::now() + Options.ShutdownIdleDuration;
  }
  Result<void> served;
  std::thread serving([&] {
    Result<void> r = serve();
    std::lock_guard lock(t.mu);
    served = std::move(r);
    t.servingEnded = true;
    t.cv.notify_all();
  });
  bool fired = false;
  {
    std::unique_lock lock(t.mu);
    for (;;) {
      if (t.servingEnded) break;
      if (t.armed && std::chrono::steady_clock::now() >= t.deadline) {
        t.armed = false;
        t.fired = fired = true;
        break;
      }
      if (t.armed) {
        t.cv.wait_until(lock, t.deadline);
      } else {
        t.cv.wait(lock);
      }
    }
  }
  if (fired) {
    Result<void> r = Options.Conn->Shutdown(minShutdownWait);
    serving.join();
    return r;
  }
  serving.join();
  return served;
}

Result<void> Server::Stop(Duration wait) {
  if (shutdownIdleTimer && !shutdownIdleTimer->stop()) return {};
  {
    std::lock_guard lock(streamsMu);
    for (auto& st : streams) st.conn->Close();
  }
  Duration limit = wait <= Duration(minShutdownWait) ? Duration(minShutdownWait) : wait;
  return Options.Conn->Shutdown(limit);
}

void Server::ServeHTTP(ResponseWriter& w, Request& r) {
  if (shutdownIdleTimer && !shutdownIdleTimer->reset(Options.ShutdownIdleDuration)) {
    // The idle period ran out and the server is shutting down.
    WriteError(w, "server is shutting down", 503);
    return;
  }
  // A path that leaves the root is never routed nor served.
  if (!r.PathInRoot) return notFound(w);
  const std::string& base = Options.BasePath;
  if (!base.empty() && r.Path.compare(0, base.size(), base) == 0) {
    r.Path.erase(0, base.size());
    if (r.Path.empty()) r.Path = "/";
  }
  const std::string& m = r.Method;
  if (m == "GET") {
    Options.CORS.handle(w, r);
    handleGet(w, r);
  } else if (m == "HEAD") {
    Options.CORS.handle(w, r);
    handleHead(w, r);
  } else if (m == "POST") {
    Options.CORS.handle(w, r);
    handleMethod(routePosts, w, r);
  } else if (m == "PUT") {
    handleMethod(routePuts, w, r);
  } else if (m == "PATCH") {
    handleMethod(routePatches, w, r);
  } else if (m == "DELETE") {
    handleMethod(routeDeletes, w, r);
  } else if (m == "OPTIONS") {
    handleOptions(w, r);
  } else {
    w.WriteHeader(501);
  }
}

void Server::handleGet(ResponseWriter& w, Request& r) {
  for (const route& rt : routeGets) {
    auto m = rt.path.Parse(r.Path);
    if (!m.ok) continue;
    const auto* vals = m.vals ? &*m.vals : nullptr;
    if (rt.kind == 0) {
      call(rt, w, r, vals);
    } else {
      sseCall(rt, w, r, vals);
    }
    return;
  }
  HandleFS(w, r);
}

void Server::handleHead(ResponseWriter& w, Request& r) {
  for (const route& rt : routeGets) {
    if (!rt.path.Parse(r.Path).ok) continue;
    if (rt.kind == 1) {
      w.Header().Set("Content-Type", "text/event-stream");
      w.WriteHeader(200);
      return;
    }
    const std::string& t = rt.endpoint->ResponseType;
    if (t.empty()) {
      w.WriteHeader(204);
      return;
    }
    std::string_view ct = ResponseTypeString(t);
    if (!ct.empty()) w.Header().Set("Content-Type", ct);
    w.WriteHeader(200);
    return;
  }
  HandleFS(w, r);
}

void Server::handleMethod(std::vector<route>& list, ResponseWriter& w, Request& r) {
  for (const route& rt : list) {
    auto m = rt.path.Parse(r.Path);
    if (!m.ok) continue;
    call(rt, w, r, m.vals ? &*m.vals : nullptr);
    return;
  }
  w.WriteHeader(404);
}

void Server::call(const route& rt, ResponseWriter& w, Request& r, const std::map<std::string, std::string>* vals) {
  const Endpoint& ep = *rt.endpoint;
  EndpointRequest req;
  req.HTTPWriter = &w;
  req.Endpoint = &ep;
  req.HTTPRequest = &r;
  // The transport has read the whole body; it stays re-readable in r.Body.
  req.RequestBody = r.Body;
  Result<void> parsed;
  const std::string& t = ep.RequestType;
  if (t == RequestTypeQuery || t == RequestTypeForm || t == RequestTypeJSON) {
    parsed = r.ParseForm();
  } else if (t == RequestTypeMultipartForm) {
    parsed = r.ParseMultipartForm(0);
  }
  if (!parsed) {
    lib::mlog::Errf("{}: {} {}: request parse: {}", "Endpoint.call", r.Method, r.Path, parsed.error().message());
    w.WriteHeader(400);
    return;
  }
  copyPathValues(r, vals);
  for (const Evaluator& eval : evals) {
    if (auto e = eval(r, req.RequestBody); !e) {
      req.Error = e.error();
      ep.ErrorHandler(req);
      return;
    }
  }
  if (ep.Eval) {
    if (auto e = ep.Eval(r, req.RequestBody); !e) {
      req.Error = e.error();
      ep.ErrorHandler(req);
      return;
    }
  }
  auto res = ep.Call(req);
  if (!res) {
    req.Error = res.error();
    ep.ErrorHandler(req);
    return;
  }
  if (ep.ResponseType.empty()) return;
  std::string_view ct = ResponseTypeString(ep.ResponseType);
  if (!ct.empty()) w.Header().Set("Content-Type", ct);
  auto wr = w.Write(*res);
  if (!wr) lib::mlog::Errf("{}: {} {}: response write: {}", "Endpoint.call", r.Method, r.Path, wr.error().message());
}

void Server::sseCall(const route& rt, ResponseWriter& w, Request& r, const std::map<std::string, std::string>* vals) {
  if (auto p = r.ParseForm(); !p) {
    WriteError(w, p.error().message(), 400);
    return;
  }
  copyPathValues(r, vals);
  for (const Evaluator& eval : evals) {
    if (auto e = eval(r, {}); !e) {
      int status = 422;
      if (const lib::errors::E* rec = lib::errors::As(e.error())) {
        status = rec->Code >= 100 && rec->Code <= 999 ? rec->Code : 500;
      }
      WriteError(w, e.error().message(), status);
      return;
    }
  }
  auto conn = w.Hijack();
  if (!conn) {
    WriteError(w, conn.error().message(), 500);
    return;
  }
  auto sc = std::make_shared<SSEConn>();
  sc->conn = std::move(*conn);
  sc->HTTPRequest = r;
  {
    std::lock_guard lock(sc->bufrwMtx);
    (void)sc->conn->Write(
        "HTTP/1.1 200 OK\r\n"
        "content-type: text/event-stream\r\n"
        "cache-control: no-cache\r\n"
        "\r\n");
  }
  Duration interval = rt.sse->KeepAliveInterval;
  if (interval < minKeepAlive) interval = minKeepAlive;
  std::function<void(SSEConn&)> callback = rt.sse->Call;

  std::lock_guard lock(streamsMu);
  // Reap streams that have ended.
  for (auto it = streams.begin(); it != streams.end();) {
    if (it->done) {
      it->thread.join();
      it = streams.erase(it);
    } else {
      ++it;
    }
  }
  streams.emplace_back();
  stream& st = streams.back();
  st.conn = sc;
  // The stream runs on a thread of its own so that the transport's event
  // loop stays free; a keep-alive thread writes comments beside it.
  st.thread = std::thread([this, sc, interval, callback, stp = &st] {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    std::thread keepAlive([&] {
      std::unique_lock lock(mu);
      for (;;) {
        if (cv.wait_for(lock, interval, [&] { return ended; })) return;
        lock.unlock();
        bool ok = sc->WriteRaw(":\n\n").has_value();
        lock.lock();
        if (!ok) return;
      }
    });
    callback(*sc);
    sc->Close();
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
    keepAlive.join();
    std::lock_guard lock(streamsMu);
    stp->done = true;
  });
}

Result<void> Server::registerRoute(std::vector<route>& list, const std::shared_ptr<Endpoint>& ep) {
  for (const route& rt : list) {
    if (rt.path.Parse(ep->Path).ok) return platform::fail("ambigous endpoint");
  }
  if (!ep->ErrorHandler) ep->ErrorHandler = DefaultErrorHandler;
  auto p = lib::path::Route::NewRoute(ep->Path);
  if (!p) return std::unexpected(p.error());
  list.push_back(route{std::move(*p), ep, nullptr, 0});
  return {};
}

Result<void> Server::RegisterEndpoint(Endpoint endpoint) {
  if (!endpoint.Call) return platform::fail("RegisterEndpoint: empty Call field");
  auto ep = std::make_shared<Endpoint>(std::move(endpoint));
  if (ep->Method.empty()) ep->Method = "GET";
  const std::string& m = ep->Method;
  Result<void> r;
  if (m == "GET") {
    ep->RequestType = RequestTypeQuery;
    r = registerRoute(routeGets, ep);
  } else if (m == "DELETE") {
    ep->RequestType = RequestTypeQuery;
    r = registerRoute(routeDeletes, ep);
  } else if (m == "POST") {
    r = registerRoute(routePosts, ep);
  } else if (m == "PUT") {
    r = registerRoute(routePuts, ep);
  } else if (m == "PATCH") {
    r = registerRoute(routePatches, ep);
  } else if (m == "TRACE") {
    return platform::fail("RegisterEndpoint: can't handle TRACE method yet");
  } else if (m == "CONNECT") {
    return platform::fail("RegisterEndpoint: can't handle CONNECT method yet");
  } else {
    return {};  // HEAD, OPTIONS and unknown methods register nothing
  }
  if (!r) return platform::fail(platform::wrap("RegisterEndpoint", r.error()));
  return {};
}

void Server::RegisterEvaluator(Evaluator eval) { evals.push_back(std::move(eval)); }

void Server::RegisterHandleFunc(std::string_view pattern, HandlerFunc handler) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < pattern.size()) {
    while (i < pattern.size() && space(pattern[i])) ++i;
    std::size_t start = i;
    while (i < pattern.size() && !space(pattern[i])) ++i;
    if (i > start) words.push_back(pattern.substr(start, i - start));
  }
  Endpoint ep;
  if (words.size() == 1) {
    ep.Path = std::string(words[0]);
  } else if (words.size() >= 2) {
    ep.Method = upper(words[0]);
    ep.Path = std::string(words[1]);
  }
  ep.Call = [handler](EndpointRequest& req) -> Result<std::string> {
    handler(*req.HTTPWriter, *req.HTTPRequest);
    return std::string();
  };
  std::string path = ep.Path;
  if (auto r = RegisterEndpoint(std::move(ep)); !r) {
    std::string msg = fmt::format("{}: {} {}", "RegisterHandleFunc", r.error().message(), platform::quote(path));
    lib::mlog::Errf("{}", msg);
    lib::mlog::Flush();
    platform::log::Fatal(msg);
  }
}

Result<void> Server::RegisterSSE(SSEEndpoint endpoint) {
  if (!endpoint.Call) return platform::fail("RegisterSSE: Call field not set");
  for (const route& rt : routeGets) {
    if (rt.path.Parse(endpoint.Path).ok) return platform::fail("RegisterSSE: ambigous endpoint");
  }
  auto p = lib::path::Route::NewRoute(endpoint.Path);
  if (!p) return std::unexpected(p.error());
  // Raised here once rather than by every request, so that concurrent
  // streams never write the endpoint.
  if (endpoint.KeepAliveInterval < minKeepAlive) endpoint.KeepAliveInterval = minKeepAlive;
  routeGets.push_back(route{std::move(*p), nullptr, std::make_shared<SSEEndpoint>(std::move(endpoint)), 1});
  return {};
}

void Server::RedirectTemp(ResponseWriter& w, std::string_view path) {
  if (path.empty()) path = "/";
  std::string loc = joinPath(Options.BasePath, path);
  if (path.back() == '/' && (loc.empty() || loc.back() != '/')) loc.push_back('/');
  w.Header().Set("Location", loc);
  w.WriteHeader(307);
}

// File serving

Server::fsLookup Server::getFSNode(const Request& r) {
  fsLookup out;
  auto& fs = Options.Memfs;
  if (!fs) return out;
  const std::string& path = r.Path;
  const bool slash = !path.empty() && path.back() == '/';
  auto got = fs->Get(path);
  if (got) {
    NodePtr node = std::move(*got);
    bool dir;
    {
      auto lock = fs->RLock();
      dir = node->IsDir();
    }
    if (!dir) {
      out.node = std::move(node);
      return out;
    }
    auto idx = fs->Get(joinPath(path, "index.html"));
    if (idx) {
      if (slash) {
        out.node = *idx;
      } else {
        out.redirect = path + "/";
      }
      return out;
    }
    if (!Options.EnableIndexHTML) return out;
    if (!slash) {
      out.redirect = path + "/";
      return out;
    }
    fs->GenerateIndexHTML(node);
    out.node = std::move(node);
    return out;
  }
  if (isNotExist(got.error()) && !slash) {
    if (auto html = fs->Get(path + ".html")) out.node = *html;
  }
  return out;
}

void Server::HandleFS(ResponseWriter& w, Request& r) {
  fsLookup found = getFSNode(r);
  if (found.redirect) {
    std::string loc = joinPath(Options.BasePath, *found.redirect);
    if (found.redirect->back() == '/' && (loc.empty() || loc.back() != '/')) loc.push_back('/');
    loc = EscapePath(loc);
    if (!r.RawQuery.empty()) loc += "?" + r.RawQuery;
    Redirect(w, r, loc, 301);
    return;
  }
  NodePtr node = std::move(found.node);
  if (Options.HandleFS) {
    FSHandlerResult res = Options.HandleFS(node, w, r);
    if (res.status != 0) return;
    node = std::move(res.node);
  }
  if (!node) return notFound(w);

  bool dir;
  std::string contentType, sysPath;
  std::int64_t size;
  platform::os::Time mod;
  lib::memfs::Bytes content;
  {
    auto lock = Options.Memfs ? Options.Memfs->RLock() : std::shared_lock<std::shared_mutex>();
    dir = node->IsDir();
    contentType = node->ContentType;
    mod = node->ModTime();
    content = node->Content;
    size = node->Size();
    sysPath = node->SysPath;
  }
  w.Header().Set("Content-Type", contentType);
  const std::string etag = std::to_string(unixSeconds(mod));
  if (!dir && r.Header.Get("If-None-Match") == etag && r.Header.Has("If-None-Match")) {
    w.WriteHeader(304);
    return;
  }
  if (r.Header.Has("If-Modified-Since")) {
    auto t = parseHTTPTime(r.Header.Get("If-Modified-Since"));
    if (t && *t >= unixSeconds(mod)) {
      w.WriteHeader(304);
      return;
    }
  }
  std::unique_ptr<SeekBody> body;
  if (!content.empty() || size == 0) {
    // An empty file needs no host file (embedded trees have none).
    body = std::make_unique<MemBody>(std::move(content), bodyFiles_.get());
  } else {
    int fd = ::open(sysPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      lib::mlog::Errf("{}: {} {}: {}", "HandleFS", r.Method, r.Path, platform::pathError("open", sysPath, errno).message());
      w.WriteHeader(500);
      return;
    }
    body = std::make_unique<FileBody>(fd, sysPath);
  }
  auto bodySize = body->Size();
  if (!bodySize) {
    w.WriteHeader(500);
    return;
  }
  w.Header().Set("Etag", etag);
  if (r.Method == "HEAD") {
    w.Header().Set("Content-Length", std::to_string(*bodySize));
    w.Header().Set("Accept-Ranges", "bytes");
    w.WriteHeader(200);
    return;
  }
  if (r.Header.Has("Range")) {
    handleRange(w, r, *body, "", r.Header.Get("Range"));
    return;
  }
  responseWrite("HandleFS", w, r, *body);
}

void Server::handleOptions(ResponseWriter& w, Request& r) {
  std::set<std::string> methods;
  fsLookup found = getFSNode(r);
  if (found.node || found.redirect) {
    methods.insert("GET");
    methods.insert("HEAD");
  }
  struct {
    const char* name;
    std::vector<route>* list;
  } lists[] = {{"DELETE", &routeDeletes}, {"GET", &routeGets}, {"PATCH", &routePatches},
               {"POST", &routePosts},     {"PUT", &routePuts}};
  for (auto& l : lists) {
    for (const route& rt : *l.list) {
      if (rt.path.Parse(r.Path).ok) {
        methods.insert(l.name);
        break;
      }
    }
  }
  if (methods.empty()) return notFound(w);
  methods.insert("OPTIONS");
  std::string allow;
  for (const auto& m : methods) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  w.Header().Set("Allow", allow);
  Options.CORS.handle(w, r);
  w.WriteHeader(200);
}

}  // namespace lib::http
