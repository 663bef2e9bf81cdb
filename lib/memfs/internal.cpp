/*
 * Encodes bytes as padded Base64 onto the end of a caller's string, and writes timestamped log
 * lines to standard error.
 */
#include "lib/memfs/internal.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>


namespace lib::memfs {

void appendBase64(std::string& out, std::string_view data) {
  static constexpr char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes costs four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Plain char may be signed; without this cast 0xFF would widen to all ones and spoil its
  // neighbours.
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(tbl[v >> 18 & 63]);
    out.push_back(tbl[v >> 12 & 63]);
    out.push_back(tbl[v >> 6 & 63]);
    out.push_back(tbl[v & 63]);
  }
  std::size_t rest = data.size() - i;
  // One byte 0x4D becomes indexes 19 and 16, so "TQ==".
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out.push_back(tbl[v >> 18 & 63]);
    out.push_back(tbl[v >> 12 & 63]);
    out += "==";
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(tbl[v >> 18 & 63]);
    out.push_back(tbl[v >> 12 & 63]);
    out.push_back(tbl[v >> 6 & 63]);
    out.push_back('=');
  }
}

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(text);
  line.push_back('\n');
  // One call per line keeps lines from several threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace lib::memfs
