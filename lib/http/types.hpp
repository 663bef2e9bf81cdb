// The request and response types of the HTTP layer: headers, form values,
// requests with their parsed parameters, the response writer a handler
// answers through, and a connection taken over from the server.
//
// Nothing here depends on the transport underneath (transport.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.hpp"

namespace lib::http {

using platform::Error;
using platform::Result;
using Duration = std::chrono::nanoseconds;

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of the field, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value of the field by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  void Clear() { fields_.clear(); }
  bool empty() const { return fields_.empty(); }
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// True when a and b are equal ignoring ASCII case.
bool equalFold(std::string_view a, std::string_view b);

// Form values: each name with its values in arrival order.
class Values {
 public:
  // The first value, or "".
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  const std::vector<std::string>* All(std::string_view key) const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& Map() const { return m_; }
  // "a=1&b=x+y", keys sorted.
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

// Parses a URL query or a form-urlencoded body. Every valid pair is kept;
// the first failure ("invalid URL escape \"%zz\"", "invalid semicolon
// separator in query") is returned beside them.
std::pair<Values, std::optional<Error>> ParseQuery(std::string_view query);

// Decodes %XX escapes; plus true also turns "+" into a blank.
Result<std::string> unescape(std::string_view s, bool plus);
// Escapes a query component ("a b&c" -> "a+b%26c").
std::string QueryEscape(std::string_view s);
// Percent-escapes what cannot stand in the path of a URL, keeping the
// characters a path may hold ("/a b/c" -> "/a%20b/c").
std::string EscapePath(std::string_view p);

// Slash-joins and cleans lexically ("/doc" + "sub/" -> "/doc/sub"); "" when
// both are empty.
std::string joinPath(std::string_view a, std::string_view b);
// Lexical clean of a slash path (Go's path.Clean): "" gives ".".
std::string cleanPath(std::string_view p);

// A file part of a multipart form, stored in a temporary file.
struct FileHeader {
  std::string Filename;
  Headers Header;
  std::int64_t Size = 0;
  std::string TmpPath;  // the temporary file holding the part

  Result<std::string> ReadAll() const;
};

// A parsed multipart/form-data body. Its temporary files are removed when it
// is destroyed (the request that owns it ends).
struct MultipartForm {
  Values Value;
  std::map<std::string, std::vector<FileHeader>, std::less<>> File;

  MultipartForm() = default;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm();
};

struct Request {
  std::string Method;
  std::string Target;    // the request target as received
  std::string Path;      // percent-decoded and cleaned; "*" for "OPTIONS *"
  std::string RawPath;   // the path as received, before decoding
  std::string RawQuery;  // after "?", undecoded
  std::string Proto = "HTTP/1.1";
  Headers Header;
  std::string Body;
  std::string Host;
  std::string RemoteAddr;
  // False when the path is unusable: its decoded form climbs above the root
  // ("/../x", "/%2e%2e/x", "/a%2f..%2f..%2fx") or holds a NUL byte.
  bool PathInRoot = true;

  // Query values merged with a form-urlencoded body (body values first).
  std::optional<Values> Form;
  std::optional<Values> PostForm;
  std::shared_ptr<lib::http::MultipartForm> MultipartForm;

  // Fills Form (and PostForm for a form-urlencoded body of POST, PUT or
  // PATCH). Keeps what parsed and returns the first failure.
  Result<void> ParseForm();
  // Parses a multipart/form-data body: values into Form and PostForm, file
  // parts (and values beyond maxMemory bytes) into temporary files. A body
  // that is not multipart fails with "request Content-Type isn't
  // multipart/form-data".
  Result<void> ParseMultipartForm(std::int64_t maxMemory);
  // The first value of key in Form (parsing it first if needed).
  std::string FormValue(std::string_view key);
  // The query values.
  Values Query() const;

  // Sets Target, Path, RawPath, RawQuery and PathInRoot from a request
  // target; fails on a malformed target or a bad escape in the path.
  Result<void> setTarget(std::string_view target);
};

// A connection taken over from the server. Writes block (with the server's
// write time-out per write); Close may be called from any thread and makes
// pending and later writes fail.
class Conn {
 public:
  Conn(int fd, Duration writeTimeout);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Writes all of data.
  Result<std::size_t> Write(std::string_view data);
  // Reads what is available (blocking); 0 at end of input.
  Result<std::size_t> Read(std::span<char> buf);
  void Close();
  int Fd() const { return fd_; }

  std::string Buffered;  // bytes received after the request, not yet read

 private:
  int fd_;
};

// What a handler answers through. Headers set after WriteHeader (or after
// the first Write, which implies status 200) are not sent.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual Result<std::size_t> Write(std::string_view data) = 0;
  // Sends bytes owned by keep without copying them.
  virtual Result<void> WriteShared(std::shared_ptr<const void> keep, std::string_view data) = 0;
  // Sends n bytes of the file fd from offset off; keep holds the descriptor
  // open until they are sent. The file must not change meanwhile. This
  // version reads the bytes and writes them; the transport sends them
  // straight from the file.
  virtual Result<void> WriteFile(std::shared_ptr<const void> keep, int fd, std::int64_t off, std::size_t n);
  // Takes the connection over: the server writes nothing more on it. Fails
  // when the writer cannot hand over its connection.
  virtual Result<std::unique_ptr<Conn>> Hijack() = 0;
};

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string_view StatusText(int code);

// Answers code with the plain-text body text and a line feed, type
// "text/plain; charset=utf-8".
void WriteError(ResponseWriter& w, std::string_view text, int code);

// Answers code with Location url; a GET or HEAD without a Content-Type gets
// "text/html; charset=utf-8", and a GET the body
// <a href="url">Status Text</a>. and a line feed.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);

}  // namespace lib::http
