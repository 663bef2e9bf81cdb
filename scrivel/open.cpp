// Open: read one AsciiDoc file and parse it into a Document.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/os/os.hpp"
#include "scrivel/parser.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

namespace {

// "2006-01-02 15:04:05 -0700" in the local zone, to the nearest second;
// "Z" instead of the offset for UTC.
std::string lastUpdateValue(platform::os::Time t) {
  using namespace std::chrono;
  auto secs = round<seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02d}{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

// A decimal integer with an optional sign, or 0.
int decimalOrZero(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  int n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size()) return 0;
  return n;
}

}  // namespace

void Document::parse(std::string_view text) {
  // A byte-order mark written by some editors is no part of the text: left
  // in, it would hide the title line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  sourceBytes += text.size();
  documentParser p(*this, text);
  p.parseHeader();
  postParseHeader();
  if (const auto* v = Attributes.get("sectnumlevels")) sectLevel = decimalOrZero(*v);
  bodyStartEntries = Attributes.Entry;
  if (p.hasPreamble()) {
    preamble = newElement(elKindPreamble);
    p.parseBlock(preamble, 0);
  }
  p.parseBlock(content, 0);
}

std::unique_ptr<Document> Parse(std::string_view text) {
  auto doc = std::make_unique<Document>();
  *doc->expansionBudget = Document::expansionAllowance(text.size());
  doc->parse(text);
  return doc;
}

platform::Result<std::unique_ptr<Document>> Open(const std::string& path, const OpenOptions& opts) {
  auto info = platform::os::Stat(path);
  if (!info) return platform::fail(info.error());
  auto text = platform::os::ReadRegularFile(path);
  if (!text) return platform::fail(platform::wrap(fmt::format("Open {}", path), text.error()));
  auto doc = std::make_unique<Document>();
  doc->file = path;
  doc->docdir = platform::os::Dir(path);
  doc->Attributes.set("last-update-value", lastUpdateValue(info->modTime));
  doc->Attributes.set("docdir", doc->docdir);
  if (opts.includeRootResolved && !opts.includeRoot.empty()) {
    doc->includeRoot = opts.includeRoot;
  } else {
    const std::string root = opts.includeRoot.empty() ? doc->docdir : opts.includeRoot;
    char real[PATH_MAX];
    doc->includeRoot = ::realpath(root.c_str(), real) != nullptr ? std::string(real) : root;
  }
  doc->allowIncludeOutside = opts.allowIncludeOutside;
  *doc->expansionBudget = Document::expansionAllowance(text->size());
  doc->parse(*text);
  return doc;
}

}  // namespace scrivel
