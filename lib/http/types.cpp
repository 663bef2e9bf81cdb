/*
 * Holds the data side of an HTTP server: case-insensitive headers, multi-valued form data, URL
 * escaping and path cleaning, request parsing and the socket itself. A request target is split,
 * decoded and normalised first; query and body parsing run later, on demand, and cache their
 * results in the request. Multipart parsing builds on the ordinary form parsing, adds its text
 * fields to the same value sets and moves uploads into temporary files, which are deleted along
 * with the form object. Responses leave through a writer interface, where headers must be settled
 * before the status is sent.
 */
#include "lib/http/types.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "platform/fmt/html.hpp"
#include "platform/os/os.hpp"

namespace lib::http {
namespace {

// Folds ASCII letters only and ignores the locale, so bytes of 0x80 and above pass through
// unchanged.
char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns 0 to 15, or -1 for a non-hex character; callers test for a negative result before
// combining digits.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A media type and its parameters: "multipart/form-data; boundary=x".
// Parameter names are lower-cased; quoted values are unquoted.
struct MediaType {
  std::string type;
  std::map<std::string, std::string, std::less<>> params;
};

// Splits at the first semicolon, then consumes one name=value pair per turn of the loop. An empty
// type, a parameter without '=', an empty name or an unclosed quote rejects the whole value, while
// a bare trailing semicolon is accepted.
std::optional<MediaType> parseMediaType(std::string_view v) {
  MediaType mt;
  std::size_t semi = v.find(';');
  std::string_view t = trimOWS(v.substr(0, semi));
  if (t.empty()) return std::nullopt;
  for (char c : t) mt.type.push_back(lowerByte(c));
  if (semi == std::string_view::npos) return mt;
  std::string_view rest = v.substr(semi + 1);
  while (!rest.empty()) {
    rest = trimOWS(rest);
    if (rest.empty()) break;
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name;
    for (char c : trimOWS(rest.substr(0, eq))) name.push_back(lowerByte(c));
    rest = trimOWS(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value: "a\"b" yields a"b.
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          value.push_back(rest[++i]);
        } else if (rest[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(rest[i]);
        }
      }
      if (!closed) return std::nullopt;
      // Here i is at the closing quote. Whatever follows it up to the next semicolon is dropped,
      // and a semicolon inside the quotes has already been consumed as part of the value.
      rest = rest.substr(i + 1);
      std::size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    } else {
      std::size_t next = rest.find(';');
      value = std::string(trimOWS(rest.substr(0, next)));
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    if (name.empty()) return std::nullopt;
    // Assignment through operator[] means that the last of several parameters with the same name
    // wins.
    mt.params[name] = std::move(value);
  }
  return mt;
}

// One part of a multipart body: its header block and its content.
struct Part {
  Headers header;
  // Borrows from the body given to splitMultipart, so it is valid only as long as that buffer
  // lives unchanged.
  std::string_view content;
};

// Walks the body with one cursor, pos, which moves only past text already matched and so never
// exceeds body.size(); that keeps the substr calls from throwing. The closing delimiter, marked by
// a trailing "--", is the only successful exit. A body cut off earlier fails as a whole and yields
// no parts.
Result<std::vector<Part>> splitMultipart(std::string_view body, std::string_view boundary) {
  const std::string delim = "--" + std::string(boundary);
  std::vector<Part> parts;
  // The first delimiter starts the body or follows a line break (a preamble
  // may come first).
  std::size_t pos;
  if (body.substr(0, delim.size()) == delim) {
    pos = delim.size();
  } else {
    std::size_t i = body.find("\r\n" + delim);
    if (i == std::string_view::npos) return platform::fail("multipart: NextPart: EOF");
    // Skips the line break as well as the delimiter: with boundary "x" the match is five bytes
    // long, so pos becomes i + 2 + 3.
    pos = i + 2 + delim.size();
  }
  const std::string next = "\r\n" + delim;
  for (;;) {
    if (body.substr(pos, 2) == "--") return parts;
    // Transport padding, then the line break that ends the delimiter line.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return platform::fail("multipart: NextPart: malformed delimiter");
    pos += 2;
    Part part;
    for (;;) {
      std::size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return platform::fail("multipart: NextPart: unexpected EOF in header");
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      // A blank line ends the header block. A part without headers starts with that blank line and
      // gets an empty header set.
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return platform::fail("multipart: NextPart: malformed MIME header line");
      part.header.Add(trimOWS(line.substr(0, colon)), trimOWS(line.substr(colon + 1)));
    }
    // The line break before a delimiter belongs to the delimiter, not to the content, so searching
    // for both together keeps a stray CRLF off the end of an upload.
    std::size_t end = body.find(next, pos);
    if (end == std::string_view::npos) return platform::fail("multipart: NextPart: unexpected EOF");
    part.content = body.substr(pos, end - pos);
    parts.push_back(std::move(part));
    pos = end + next.size();
  }
}

// Creates a uniquely named file, writes all the data and returns its path. On success the caller
// owns the file and must see to its removal; once the file exists, a failed write or close unlinks
// it before returning.
Result<std::string> writeTemp(std::string_view data) {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec) dir = "/tmp";
  std::string tmpl = dir + "/multipart-XXXXXX";
  // mkstemp replaces the six X characters in place, so tmpl holds the real path from here on.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return platform::fail(platform::pathError("open", tmpl, errno));
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte; an
  // interrupted call is simply repeated.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close and unlink can overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return platform::fail(platform::pathError("write", tmpl, err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so a failure here means that the
  // data cannot be relied on.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return platform::fail(platform::pathError("close", tmpl, err));
  }
  return tmpl;
}

}  // namespace

// The length check comes first and also keeps b[i] in range. "Content-Type" equals "content-type",
// but non-ASCII bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

// Headers

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalFold(f.first, name)) return f.second;
  }
  // A missing header and one with an empty value look the same here; Has tells them apart.
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (equalFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

// Overwrites the first match in place, which keeps its position and original spelling of the name,
// then erases later duplicates. Afterwards exactly one field has this name.
void Headers::Set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second.assign(value);
  fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return equalFold(f.first, name); }),
                fields_.end());
}

// Appends without looking for an existing field, so repeated headers stay separate and in arrival
// order.
void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.first, name); }),
                fields_.end());
}

// Values

std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  // A key may exist with an empty list, and calling front() on that would be undefined.
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Values::Has(std::string_view key) const { return m_.find(key) != m_.end(); }

void Values::Set(std::string_view key, std::string_view value) {
  auto it = m_.find(key);
  if (it == m_.end()) it = m_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.assign(1, std::string(value));
}

void Values::Add(std::string_view key, std::string_view value) {
  auto it = m_.find(key);
  if (it == m_.end()) it = m_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Values::Del(std::string_view key) {
  auto it = m_.find(key);
  if (it != m_.end()) m_.erase(it);
}

// Null means that the key is absent. Otherwise the pointer refers into the map itself and must not
// be used after the key is deleted.
const std::vector<std::string>* Values::All(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? nullptr : &it->second;
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    for (const auto& v : vs) {
      // Testing out works as a first-pair check because each pair writes at least '=', even when
      // key and value are both empty.
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k);
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

// Decodes percent escapes, and turns '+' into a space only when plus is set: queries use that
// form, while in a path '+' is literal. "%41" gives 4 * 16 + 1 = 65, the letter A. A truncated or
// non-hex escape fails the whole string. The result may contain NUL bytes, from "%00".
Result<std::string> unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      int hi = i + 1 < s.size() ? unhex(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? unhex(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        std::string_view bad = s.substr(i, 3);
        return platform::fail(fmt::format("invalid URL escape \"{}\"", bad));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Slashes stay, so a whole path can be passed in. '%' is not in the kept set, so input that is
// already escaped gets escaped again: "%20" becomes "%2520".
std::string EscapePath(std::string_view p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(p.size());
  // Unsigned matters: as a negative char, a byte such as 0xC3 would index outside hex. Here it
  // gives 12 and 3, hence "%C3".
  for (unsigned char c : p) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Inverse of unescape with plus set: a space becomes '+', and a literal '+' becomes "%2B", so the
// two stay distinct.
std::string QueryEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Skips bad pairs but keeps going, and returns the good values together with the first error.
// "a=1&b=%zz&c=3" yields a and c plus an error about b.
std::pair<Values, std::optional<Error>> ParseQuery(std::string_view query) {
  Values v;
  std::optional<Error> first;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Checked before decoding, so an escaped semicolon, "%3B", is still allowed in a key or value.
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Only the first '=' separates: "a=b=c" gives the value "b=c", and a bare "a" gives an empty
    // value.
    std::size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    std::string value;
    if (eq != std::string_view::npos) {
      auto val = unescape(pair.substr(eq + 1), true);
      if (!val) {
        if (!first) first = val.error();
        continue;
      }
      value = std::move(*val);
    }
    v.Add(*key, value);
  }
  return {std::move(v), std::move(first)};
}

// Resolves the path purely as text, without touching the file system. Empty and "." segments
// vanish, and so does a trailing slash. "a/../../b" becomes "../b", whereas "/a/../../b" becomes
// "/b".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  std::size_t dotdots = 0;  // leading ".." kept in an unrooted path
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // The first dotdots entries of out are all "..", so a larger size means that there is a real
      // segment to remove. Otherwise an unrooted path keeps the "..", and a rooted one drops it
      // because nothing lies above the root.
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string r = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) r.push_back('/');
    r.append(out[k]);
  }
  if (r.empty()) return ".";
  return r;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Joining with an empty a would put a slash in front and turn the relative "b" into "/b".
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return cleanPath(s);
}

// Reads the temporary file anew on each call, so it depends on the owning form still being alive.
Result<std::string> FileHeader::ReadAll() const { return platform::os::ReadFile(TmpPath); }

// Deletes the upload files. A path copied out of the form does not keep its file, so contents
// needed later must be read or moved first.
MultipartForm::~MultipartForm() {
  for (const auto& [name, files] : File) {
    for (const auto& f : files) {
      if (!f.TmpPath.empty()) ::unlink(f.TmpPath.c_str());
    }
  }
}

// Request

Result<void> Request::setTarget(std::string_view target) {
  Target = std::string(target);
  std::string_view rest = target;
  if (rest == "*") {
    Path = RawPath = "*";
    return {};
  }
  if (rest.empty()) return platform::fail("invalid request target");
  if (rest.front() != '/') {
    // Absolute form: scheme://authority/path?query.
    std::size_t sep = rest.find("://");
    if (sep == std::string_view::npos) return platform::fail("invalid request target");
    std::string_view scheme = rest.substr(0, sep);
    if (!equalFold(scheme, "http") && !equalFold(scheme, "https")) return platform::fail("invalid request target");
    rest = rest.substr(sep + 3);
    std::size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    if (Host.empty()) Host = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  std::size_t q = rest.find('?');
  std::string_view raw = rest.substr(0, q);
  RawQuery = q == std::string_view::npos ? "" : std::string(rest.substr(q + 1));
  if (raw.empty()) raw = "/";
  RawPath = std::string(raw);
  auto decoded = unescape(raw, false);
  if (!decoded) return std::unexpected(decoded.error());
  const std::string& d = *decoded;

  // A path climbs above the root when some ".." leaves more segments than
  // were entered; decoded slashes count as separators.
  PathInRoot = d.find('\0') == std::string::npos;
  // Counts on the decoded text, before cleaning hides the climb. "/a/%2e%2e/../b" goes 1, 0, -1,
  // so PathInRoot becomes false although Path ends up as "/b". Later segments never set it back to
  // true.
  long depth = 0;
  std::size_t i = 0;
  while (i <= d.size()) {
    std::size_t j = d.find('/', i);
    if (j == std::string::npos) j = d.size();
    std::string_view seg(d.data() + i, j - i);
    if (seg == "..") {
      if (--depth < 0) PathInRoot = false;
    } else if (!seg.empty() && seg != ".") {
      ++depth;
    }
    i = j + 1;
  }
  std::string clean = cleanPath(d.front() == '/' ? d : "/" + d);
  // cleanPath drops a trailing slash, so it is restored here: "/a/b/" stays "/a/b/". The root is
  // excluded, as it would become "//".
  if (d.back() == '/' && clean != "/") clean.push_back('/');
  Path = std::move(clean);
  return {};
}

// Parses RawQuery on each call and discards any error, keeping the pairs that were readable.
Values Request::Query() const { return ParseQuery(RawQuery).first; }

// Fills PostForm and Form once each; later calls find them set and do nothing. Both are set even
// when an error is returned, and that error comes only from the call that did the parsing.
Result<void> Request::ParseForm() {
  std::optional<Error> first;
  if (!PostForm) {
    // Set for every method, so that the merge below can dereference it even for a GET.
    PostForm.emplace();
    if (Method == "POST" || Method == "PUT" || Method == "PATCH") {
      auto mt = parseMediaType(Header.Get("Content-Type"));
      if (mt && mt->type == "application/x-www-form-urlencoded") {
        auto [vals, err] = ParseQuery(Body);
        *PostForm = std::move(vals);
        if (err) first = std::move(err);
      }
    }
  }
  if (!Form) {
    // Body values go in before query values, so Get on the merged set prefers the body when both
    // carry the same key.
    Values merged;
    for (const auto& [k, vs] : PostForm->Map()) {
      for (const auto& v : vs) merged.Add(k, v);
    }
    auto [q, err] = ParseQuery(RawQuery);
    if (err && !first) first = std::move(err);
    for (const auto& [k, vs] : q.Map()) {
      for (const auto& v : vs) merged.Add(k, v);
    }
    Form = std::move(merged);
  }
  if (first) return platform::fail(std::move(*first));
  return {};
}

Result<void> Request::ParseMultipartForm(std::int64_t maxMemory) {
  (void)maxMemory;  // every file part goes to a temporary file
  if (MultipartForm) return {};
  std::optional<Error> formErr;
  // Must run before the merge below, which dereferences Form and PostForm. Its error is held back
  // so that a bad query does not stop the multipart body from being parsed.
  if (auto r = ParseForm(); !r) formErr = r.error();
  auto mt = parseMediaType(Header.Get("Content-Type"));
  if (!mt || (mt->type != "multipart/form-data" && mt->type != "multipart/mixed")) {
    return platform::fail("request Content-Type isn't multipart/form-data");
  }
  auto b = mt->params.find("boundary");
  if (b == mt->params.end() || b->second.empty()) return platform::fail("no multipart boundary param in Content-Type");
  auto parts = splitMultipart(Body, b->second);
  if (!parts) return std::unexpected(parts.error());
  // The struct keyword is needed because the member named MultipartForm hides the type inside this
  // class. Shared ownership means that the files go when the last holder lets go.
  auto form = std::make_shared<struct MultipartForm>();
  for (const Part& p : *parts) {
    auto cd = parseMediaType(p.header.Get("Content-Disposition"));
    if (!cd || cd->type != "form-data") continue;
    auto name = cd->params.find("name");
    if (name == cd->params.end()) continue;
    auto filename = cd->params.find("filename");
    std::string base = filename == cd->params.end() ? "" : platform::os::Base(filename->second);
    // Without a filename, or with an empty one, the part is an ordinary text field and stays in
    // memory.
    if (filename == cd->params.end() || filename->second.empty()) {
      form->Value.Add(name->second, p.content);
      continue;
    }
    auto tmp = writeTemp(p.content);
    // Leaving here destroys the local form, whose destructor removes the files written for earlier
    // parts.
    if (!tmp) return std::unexpected(platform::wrap("multipart", tmp.error()));
    FileHeader fh;
    fh.Filename = base;
    fh.Header = p.header;
    fh.Size = static_cast<std::int64_t>(p.content.size());
    fh.TmpPath = std::move(*tmp);
    form->File[name->second].push_back(std::move(fh));
  }
  // Merged only after all parts succeeded, so a failed parse adds none of its fields. These values
  // land behind those already present, so a query value with the same key remains first.
  for (const auto& [k, vs] : form->Value.Map()) {
    for (const auto& v : vs) {
      Form->Add(k, v);
      PostForm->Add(k, v);
    }
  }
  MultipartForm = std::move(form);
  if (formErr) return platform::fail(std::move(*formErr));
  return {};
}

std::string Request::FormValue(std::string_view key) {
  // ParseForm sets Form even when it reports an error, so the dereference below holds. Multipart
  // fields appear only if ParseMultipartForm ran earlier.
  if (!Form) (void)ParseForm();
  return Form->Get(key);
}

// Conn

Conn::Conn(int fd, Duration writeTimeout) : fd_(fd) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(writeTimeout).count();
  if (us > 0) {
    // timeval needs a microsecond part below one million: 2500000 becomes 2 seconds and 500000
    // microseconds.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats until all the data is sent, so success means the full size. After an error the caller
// cannot tell how much went out. The timeout applies to each send call, not to the whole write.
Result<std::size_t> Conn::Write(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default end
    // the process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return platform::fail("write: i/o timeout");
      return platform::fail(platform::syscallError("write", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::size_t> Conn::Read(std::span<char> buf) {
  // Bytes already held in Buffered must be delivered before newer ones from the socket. They are
  // returned alone, even if buf has room for more, so the call does not block while data is at
  // hand.
  if (!Buffered.empty()) {
    std::size_t n = std::min(buf.size(), Buffered.size());
    std::copy_n(Buffered.begin(), n, buf.begin());
    Buffered.erase(0, n);
    return n;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    // Zero is passed on as success; for a non-empty buf it means that the peer has finished
    // sending.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return platform::fail(platform::syscallError("read", errno));
  }
}

// Only shuts the connection down, which wakes a blocked recv. The descriptor stays open until the
// destructor, so its number cannot be reused while this object still refers to it.
void Conn::Close() { ::shutdown(fd_, SHUT_RDWR); }

// Reads the range into memory and passes it to Write in one piece, so memory use grows with n. If
// the file ends early, the shorter data is still sent and counts as success: offset 950 and n 100
// in a 1000-byte file give 50 bytes.
Result<void> ResponseWriter::WriteFile(std::shared_ptr<const void>, int fd, std::int64_t off, std::size_t n) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // pread takes an explicit offset and leaves the descriptor's own position alone, so other
    // readers of fd are not disturbed.
    ssize_t r = ::pread(fd, buf.data() + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return platform::fail(platform::syscallError("read", errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  buf.resize(got);
  auto w = Write(buf);
  if (!w) return std::unexpected(w.error());
  return {};
}

// Helpers

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  // A length set earlier described a different body. All header changes come before WriteHeader.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code) {
  Headers& h = w.Header();
  // Recorded before the headers change: a type set by the caller signals a body of its own, so
  // neither the default type nor the HTML link is added.
  const bool hadType = h.Has("Content-Type");
  h.Set("Location", url);
  if (!hadType && (r.Method == "GET" || r.Method == "HEAD")) h.Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(code);
  // HEAD gets the same content type as GET but no body; other methods get just the status and
  // Location.
  if (!hadType && r.Method == "GET") {
    (void)w.Write(fmt::format("<a href=\"{}\">{}</a>.\n", platform::escapeHTML(url), StatusText(code)));
  }
}

}  // namespace lib::http
