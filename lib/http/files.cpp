/*
 * Answers GET and HEAD requests from an in-memory file tree, falling back to the host file for
 * bytes the tree does not hold. A lookup first turns the request path into a node, a redirect or
 * nothing; HandleFS then sends the redirect, or lets the user's hook replace the node and copies
 * the node's fields under the tree's read lock. Conditional headers are settled before a body
 * object is made. What remains goes out through one of two bodies with a common interface, one
 * over memory and one over an open descriptor, whole or by ranges.
 */
#include "lib/http/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "lib/http/body_files.hpp"
#include "lib/http/internal.hpp"
#include "lib/http/server.hpp"
#include "lib/memfs/memfs.hpp"
#include "lib/mlog/mlog.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/os/os.hpp"

namespace lib::http {

using lib::memfs::NodePtr;

namespace {

using platform::os::isNotExist;
using platform::os::unixSeconds;

// Parses "Mon, 02 Jan 2006 15:04:05 MST" into Unix seconds; the zone
// abbreviation is read as UTC.
std::optional<std::int64_t> parseHTTPTime(std::string_view v) {
  // strptime stops at the blank before the zone: for "Tue, 14 Nov 2023 22:13:20 GMT" rest is "
  // GMT". The copy supplies the terminating null that a view need not have.
  std::string s(platform::trimSpace(v));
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

// Bytes held in memory (a node's content), sent without copying.
class MemBody final : public SeekBody {
 public:
  MemBody(lib::memfs::Bytes b, BodyFiles* files)
      : b_(std::make_shared<lib::memfs::Bytes>(std::move(b))), files_(files) {}
  Result<std::int64_t> Size() override { return static_cast<std::int64_t>(b_->size()); }
  Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) override {
    if (off < 0) return platform::fail("seek: invalid offset");
    std::string_view v = b_->view();
    // At or past the end the result is empty, not an error. Before it, substr clips n, so offset
    // 990 with n 100 in 1000 bytes gives the last ten.
    if (static_cast<std::uint64_t>(off) >= v.size()) return std::string_view{};
    return v.substr(static_cast<std::size_t>(off), n);
  }
  Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) override {
    auto v = ReadAt(off, n);
    if (!v) return std::unexpected(v.error());
    // Smaller pieces, and larger ones for which get returns nothing, go out by WriteShared, which
    // is handed the owner of the bytes along with the view.
    if (files_ != nullptr && v->size() >= BodyFiles::minBytes) {
      if (auto f = files_->get(*b_)) {
        // Taken out beforehand, because f is moved in the same call and the order in which
        // arguments are evaluated is not fixed.
        int fd = f->v;
        return w.WriteFile(std::move(f), fd, off, v->size());
      }
    }
    return w.WriteShared(b_, *v);
  }

 private:
  std::shared_ptr<lib::memfs::Bytes> b_;
  BodyFiles* files_;
};

// A host file, read on demand and sent straight from the file.
class FileBody final : public SeekBody {
 public:
  FileBody(int fd, std::string path) : fd_(std::make_shared<OpenFile>(fd)), path_(std::move(path)) {}
  Result<std::int64_t> Size() override {
    struct stat st{};
    if (::fstat(fd_->fd, &st) != 0) return platform::fail(platform::pathError("stat", path_, errno));
    return static_cast<std::int64_t>(st.st_size);
  }
  // The view points into buf_, so the next call invalidates it. It is shorter than n when the file
  // ends first.
  Result<std::string_view> ReadAt(std::int64_t off, std::size_t n) override {
    buf_.resize(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_->fd, buf_.data() + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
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
  // The answer keeps the file open until it has been sent.
  Result<void> WriteTo(ResponseWriter& w, std::int64_t off, std::size_t n) override {
    const int fd = fd_->fd;
    return w.WriteFile(fd_, fd, off, n);
  }

 private:
  struct OpenFile {
    int fd;
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile() { ::close(fd); }
  };
  std::shared_ptr<OpenFile> fd_;
  std::string path_;
  std::string buf_;
};

}  // namespace

std::string injectBeforeBodyEnd(std::string_view html, std::string_view snippet) {
  std::size_t at = html.size();
  // i is one past the end of a candidate, so the first match from the back is the last in the
  // page. In "<p>x</p></BODY>", 15 bytes, i is 15 and at becomes 8; text under seven bytes never
  // enters the loop.
  for (std::size_t i = html.size(); i >= 7; --i) {
    if (html[i - 7] == '<' && html[i - 6] == '/' && platform::asciiLower(html.substr(i - 5, 5)) == "body>") {
      at = i - 7;
      break;
    }
  }
  std::string out;
  out.reserve(html.size() + snippet.size());
  out.append(html.substr(0, at));
  out.append(snippet);
  out.append(html.substr(at));
  return out;
}

std::string fileETag(platform::os::Time mod, std::int64_t size) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mod.time_since_epoch()).count();
  return fmt::format("\"{}-{}\"", ns, size);
}

// Sets a node, a redirect or neither, which the caller answers with 404 unless its hook supplies a
// node. A directory with an index page gives "/docs" a redirect to "/docs/" and "/docs/" the page
// itself.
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
      // "/page.html/" names a directory, and a file is none.
      if (!slash) out.node = std::move(node);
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
  // Lets "/about" find "/about.html"; any other error, or a trailing slash, leaves the result
  // empty.
  if (isNotExist(got.error()) && !slash) {
    if (auto html = fs->Get(path + ".html")) out.node = *html;
  }
  return out;
}

void Server::HandleFS(ResponseWriter& w, Request& r) {
  fsLookup found = getFSNode(r);
  if (found.redirect) {
    std::string loc = joinPath(Options.BasePath, *found.redirect);
    // Keeps the final slash if the join lost it; without it the client would be sent back to the
    // address it came from.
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
    // Copies are taken so that nothing below reads the node unlocked. A server without a tree can
    // still get a node from its hook, and then the lock is an empty one.
    auto lock = Options.Memfs ? Options.Memfs->RLock() : std::shared_lock<std::shared_mutex>();
    dir = node->IsDir();
    contentType = node->ContentType;
    mod = node->ModTime();
    content = node->Content;
    size = node->Size();
    // The host file is needed only for bytes not held.
    if (content.empty()) sysPath = node->SysPath;
  }
  w.Header().Set("Content-Type", contentType);
  // An HTML page goes out with the injected snippet; one not held in
  // memory is read for it.
  if (!Options.InjectHTML.empty() && !dir && contentType.starts_with("text/html")) {
    if (content.empty() && size > 0 && !sysPath.empty()) {
      auto read = platform::os::ReadFile(sysPath);
      if (!read) {
        lib::mlog::Errf("{}: {} {}: {}", "HandleFS", r.Method, r.Path, read.error().message());
        w.WriteHeader(500);
        return;
      }
      content = lib::memfs::Bytes(std::move(*read));
    }
    if (!content.empty()) {
      content = lib::memfs::Bytes(injectBeforeBodyEnd(content.view(), Options.InjectHTML));
      size = static_cast<std::int64_t>(content.size());
    }
  }
  // Built after the injection, so the size in it is that of the page as sent.
  const std::string etag = fileETag(mod, size);
  // The entity tag decides when the client sends one: a date has only
  // whole seconds, and two saves within a second must both be seen.
  if (r.Header.Has("If-None-Match")) {
    if (!dir && r.Header.Get("If-None-Match") == etag) {
      w.WriteHeader(304);
      return;
    }
  } else if (r.Header.Has("If-Modified-Since")) {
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
  // Set after the conditional checks, so the 304 answers above go out without it.
  w.Header().Set("Etag", etag);
  // Comes before the range check, so a Range header on a HEAD request has no effect and the full
  // length is reported.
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

}  // namespace lib::http
