/*
 * Finds a content type in two independent ways: from a file extension and from the first bytes of
 * the data. Extension lookups go to a table that is built once from built-in entries and the
 * host's database, first by exact spelling and then lower-cased. Sniffing runs a fixed sequence of
 * signature tests over a bounded prefix and returns at the first match. Data that matches none is
 * called binary or plain text according to the control bytes in it.
 */
#include "platform/mime/mime.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "platform/fmt/ascii.hpp"

namespace platform::mime {

namespace {

// Text types get an explicit UTF-8 charset unless they name one.
std::string withCharset(std::string type) {
  // "text/css" gains the suffix, while "text/css; Charset=x" and "image/png" stay as they are.
  if (type.starts_with("text/") && platform::asciiLower(type).find("charset=") == std::string::npos) {
    type += "; charset=utf-8";
  }
  return type;
}

// Two maps let spellings that differ only in case carry different types, while a spelling not
// listed still finds the folded entry.
struct Table {
  std::unordered_map<std::string, std::string> exact;  // as given (".Z" stays ".Z")
  std::unordered_map<std::string, std::string> folded; // lower-cased extension

  void set(const std::string& ext, const std::string& type, bool override) {
    // Assignment replaces an entry under the same key and emplace leaves it alone, so of several
    // host lines naming one extension the first counts.
    if (override) {
      exact[ext] = type;
      folded[platform::asciiLower(ext)] = type;
    } else {
      exact.emplace(ext, type);
      folded.emplace(platform::asciiLower(ext), type);
    }
  }
};

// The host database: "type ext ext ..." lines, "#" comments.
void loadMimeTypes(Table& t, const char* file) {
  std::ifstream in(file);
  // Without the file the table holds just the built-in entries.
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    // A line "text/x-c c h" yields entries for ".c" and ".h". A line left blank by the comment cut
    // has no type and is skipped.
    std::istringstream words(line);
    std::string type;
    if (!(words >> type)) continue;
    std::string ext;
    while (words >> ext) t.set("." + ext, withCharset(type), false);
  }
}

const Table& table() {
  // Initialised on the first call, once even if threads race for it, and constant afterwards, so
  // lookups need no lock.
  static const Table t = [] {
    Table t;
    // The built-in entries come first and win over the host's database.
    static constexpr std::pair<const char*, const char*> builtin[] = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    };
    for (auto [ext, type] : builtin) t.set(ext, type, true);
    loadMimeTypes(t, "/etc/mime.types");
    return t;
  }();
  return t;
}

}  // namespace

std::string TypeByExtension(std::string_view ext) {
  if (ext.empty()) return "";
  const Table& t = table();
  // The keys include the dot, so ext must too: ".JPG" reaches ".jpg" through the folded map, but
  // "jpg" finds nothing.
  std::string key(ext);
  if (auto it = t.exact.find(key); it != t.exact.end()) return it->second;
  if (auto it = t.folded.find(platform::asciiLower(key)); it != t.folded.end()) return it->second;
  return "";
}

// ---- Content sniffing -------------------------------------------------------

namespace {

using Bytes = std::string_view;

bool isWS(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool isTagTerminator(unsigned char c) { return c == 0x20 || c == 0x3E; }
// Tab, line feed, form feed, carriage return and 0x1B are left out, so text containing them still
// counts as text.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}
// Plain char may be signed. The cast keeps bytes from 0x80 up positive for the comparisons and
// shifts that use them.
unsigned char at(Bytes d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

Bytes skipWS(Bytes d) {
  std::size_t i = 0;
  while (i < d.size() && isWS(at(d, i))) ++i;
  return d.substr(i);
}

// An HTML signature: leading white space skipped, the tag compared without
// regard to ASCII case, then a space or ">".
bool htmlSig(Bytes d, std::string_view tag) {
  d = skipWS(d);
  // One byte more than the tag is needed for the terminator, so data ending right after "<html"
  // does not match.
  if (d.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = at(d, i);
    // Only the data is folded, so the tags passed in must be upper case.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  return isTagTerminator(at(d, tag.size()));
}

// pattern under mask: bytes where the mask is 0x00 are not compared.
bool masked(Bytes d, std::string_view pattern, std::string_view mask) {
  if (d.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The pattern must hold zero wherever the mask does, because the data byte is reduced to zero
    // there before the comparison.
    if ((at(d, i) & static_cast<unsigned char>(mask[i])) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

// A pattern with a zero byte needs the sv suffix. Converted from a plain literal, "OggS\x00" would
// end at the zero and match as "OggS".
bool prefix(Bytes d, std::string_view p) { return d.starts_with(p); }

bool mp4Sig(Bytes d) {
  if (d.size() < 12) return false;
  // The size is big-endian: 00 00 00 18 means a box of 24 bytes. The next test wants the whole box
  // inside the sniffed data.
  std::uint32_t boxSize = std::uint32_t(at(d, 0)) << 24 | std::uint32_t(at(d, 1)) << 16 |
                          std::uint32_t(at(d, 2)) << 8 | std::uint32_t(at(d, 3));
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 are passed over, and the brands after them are four bytes each. A box of 24
  // bytes has them at 16 and 20. Three letters are compared, so "mp41" and "mp42" both match.
  for (std::size_t i = 16; i < boxSize && i + 3 <= d.size(); i += 4) {
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

bool webmSig(Bytes d) {
  if (d.size() < 4 || !prefix(d, "\x1A\x45\xDF\xA3")) return false;
  std::size_t iter = 4;
  // Looks for the two bytes 42 82 at offsets 4 to 37. The first pair found decides the result,
  // whatever follows it.
  while (iter < d.size() && iter < 38) {
    if (iter + 1 < d.size() && at(d, iter) == 0x42 && at(d, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= d.size()) return false;
      // The length of the element's size field (a variable-length integer).
      unsigned char first = at(d, iter);
      std::size_t numberSize = 1;
      // The position of the highest set bit gives the length: 0x84 means one byte, 0x40 means two.
      // The count stops at 8 even for a zero byte.
      for (unsigned mask = 0x80; numberSize < 8 && (first & mask) == 0; mask >>= 1) ++numberSize;
      iter += numberSize;
      if (iter >= d.size()) return false;
      // Zero bytes in front of the name are skipped.
      std::size_t s = iter;
      while (s < d.size() && at(d, s) == 0x00) ++s;
      if (d.substr(s).starts_with("webm")) return true;
      return false;
    }
    ++iter;
  }
  return false;
}

using namespace std::string_view_literals;

}  // namespace

std::string DetectContentType(std::string_view data) {
  // The tests below see at most sniffLen bytes, so a binary byte further on does not change the
  // answer.
  Bytes d = data.substr(0, std::min(data.size(), sniffLen));

  static constexpr std::array htmlTags = {
      "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv,
      "<A"sv,             "<STYLE"sv, "<TITLE"sv, "<B"sv,      "<BODY"sv,   "<BR"sv, "<P"sv,  "<!--"sv,
  };
  // HTML and XML may follow leading white space. The signatures after them are matched at fixed
  // offsets.
  for (auto tag : htmlTags) {
    if (htmlSig(d, tag)) return "text/html; charset=utf-8";
  }
  if (skipWS(d).starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (prefix(d, "%PDF-")) return "application/pdf";
  if (prefix(d, "%!PS-Adobe-")) return "application/postscript";

  // Byte order marks.
  if (prefix(d, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  // The marks must be tested before the final scan: ASCII characters in UTF-16 contain zero bytes,
  // which would make the data binary.
  if (prefix(d, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (prefix(d, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  // Images.
  if (prefix(d, "\x00\x00\x01\x00"sv) || prefix(d, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (prefix(d, "BM")) return "image/bmp";
  if (prefix(d, "GIF87a") || prefix(d, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the chunk size and are masked out. What follows at offset 8 separates WebP
  // from the AVI and WAVE files that also begin with RIFF.
  if (masked(d, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv))
    return "image/webp";
  if (prefix(d, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (prefix(d, "\xFF\xD8\xFF")) return "image/jpeg";

  // Audio and video.
  if (masked(d, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "audio/aiff";
  if (prefix(d, "ID3")) return "audio/mpeg";
  if (prefix(d, "OggS\x00"sv)) return "application/ogg";
  if (prefix(d, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (masked(d, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "video/avi";
  if (masked(d, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "audio/wave";
  if (mp4Sig(d)) return "video/mp4";
  if (webmSig(d)) return "video/webm";

  // Fonts.
  if (d.size() >= 36 && d.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (prefix(d, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (prefix(d, "OTTO")) return "font/otf";
  if (prefix(d, "ttcf")) return "font/collection";
  if (prefix(d, "wOFF")) return "font/woff";
  if (prefix(d, "wOF2")) return "font/woff2";

  // Archives.
  if (prefix(d, "\x1F\x8B\x08")) return "application/x-gzip";
  if (prefix(d, "PK\x03\x04")) return "application/zip";
  // "Rar " is the signature as the sniffing rules list it, "Rar!" the one
  // RAR files carry (versions 1.5 to 4 and 5).
  if (prefix(d, "Rar \x1A\x07\x00"sv) || prefix(d, "Rar!\x1A\x07\x00"sv) || prefix(d, "Rar!\x1A\x07\x01\x00"sv))
    return "application/x-rar-compressed";

  if (prefix(d, "\x00\x61\x73\x6D"sv)) return "application/wasm";

  // A single binary byte is enough for the generic type. Empty input matches no signature, skips
  // this loop and is reported as plain text.
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (isBinaryByte(at(d, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::mime
