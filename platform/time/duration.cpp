/*
 * Converts between text such as "1h30m" and a signed 64-bit count of nanoseconds. Parsing strips
 * the sign, then adds up number-and-unit groups as an unsigned magnitude, and applies the sign
 * last, when the limit for each sign is known. Formatting takes the magnitude apart from its
 * lowest digit upward, so it fills a buffer from the back and its helpers share a write index that
 * moves down.
 */
#include "platform/time/duration.hpp"

#include <cstdint>

namespace platform::time {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |min int64|

// The text between double quotes, with '"' and '\' escaped and every byte
// outside printable ASCII written as \xNN.
std::string quoteText(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // Reading bytes as unsigned keeps those from 0x80 up positive, so the shifted value is a valid
  // index: byte 0xC2 becomes \xc2.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out.append("\\x");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

Error invalid(std::string_view orig) { return Error("time: invalid duration " + quoteText(orig)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; false on overflow past 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Testing before multiplying keeps the product within 64 bits. The second test then lets
    // 9223372036854775808 through and rejects 9223372036854775809.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes the digits of a fraction; digits past what fits are ignored.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Surplus digits must still be consumed, or the caller would take them for the start of
    // another group.
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    // Value and scale advance together, so their quotient is the fraction: "25" gives 25 and 100.
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool unitOf(std::string_view u, std::uint64_t& unit) {
  struct Entry {
    std::string_view name;
    std::uint64_t ns;
  };
  // Names are compared whole, so "m" does not match "ms". In the micro spellings the hex escape
  // ends before the s, which is not a hex digit.
  static constexpr Entry units[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000 * 1000},
      {"s", 1000 * 1000 * 1000},
      {"m", 60ull * 1000 * 1000 * 1000},
      {"h", 3600ull * 1000 * 1000 * 1000},
  };
  for (const Entry& e : units) {
    if (e.name == u) {
      unit = e.ns;
      return true;
    }
  }
  return false;
}

// Writes the fraction v / 10^prec without trailing zeros (nothing at all
// when it is zero) in front of *w, and leaves the integer part in v.
void fmtFrac(char* buf, std::size_t& w, std::uint64_t& v, int prec) {
  // With v = 1500 and prec = 3, two zeros are skipped, ".5" is written and v is left at 1 for
  // fmtInt.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
}

void fmtInt(char* buf, std::size_t& w, std::uint64_t v) {
  // The loop below writes nothing for zero, yet "1h0m0s" needs its zeros.
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is accepted without a unit, also as "+0" or "-0"; "00" goes on to the loop and fails for
  // its missing unit.
  if (s == "0") return Duration{0};
  if (s.empty()) return fail(invalid(orig));

  std::uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return fail(invalid(orig));

    std::uint64_t v = 0;
    // Comparing sizes tells "no digits" from a written zero, as both leave v at 0. Thus ".5s" and
    // "1.s" pass but ".s" does not.
    std::size_t before = s.size();
    if (!leadingInt(s, v)) return fail(invalid(orig));
    bool pre = before != s.size();

    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return fail(invalid(orig));  // "." or ".s"

    // A unit runs up to the next digit or dot, so in "1h 30m" it is "h " with the space, which is
    // unknown.
    std::size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || isDigit(s[i]))) ++i;
    if (i == 0) return fail(Error("time: missing unit in duration " + quoteText(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = 0;
    if (!unitOf(u, unit)) {
      return fail(Error("time: unknown unit " + quoteText(u) + " in duration " + quoteText(orig)));
    }
    // Dividing the limit avoids a multiplication that could wrap.
    if (v > kMaxMagnitude / unit) return fail(invalid(orig));
    v *= unit;
    // For "1.5h", f is 5 and scale 10, which adds 1800000000000 ns. The cast drops any part below
    // a nanosecond.
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return fail(invalid(orig));
    }
    d += v;
    if (d > kMaxMagnitude) return fail(invalid(orig));
  }
  // Unsigned negation also handles a magnitude of 2^63, the lowest int64; a positive result must
  // stop one short of it.
  if (neg) return Duration{static_cast<std::int64_t>(0 - d)};
  if (d > kMaxMagnitude - 1) return fail(invalid(orig));
  return Duration{static_cast<std::int64_t>(d)};
}

std::string FormatDuration(Duration d) {
  // The longest result, "-2562047h47m16.854775808s", takes 25 bytes; the helpers do not check for
  // room.
  char buf[32];
  std::size_t w = sizeof buf;
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  std::uint64_t u = static_cast<std::uint64_t>(n);
  // Negating as unsigned works even for the lowest int64, which has no positive counterpart.
  if (neg) u = 0 - u;

  if (u < 1000000000ull) {
    // Below one second the unit shrinks: 1.2ms, 3µs, 15ns.
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    }
    if (u < 1000ull) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ull) {
      prec = 3;
      // The two UTF-8 bytes of the micro sign go in last byte first, because the buffer fills
      // backwards.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    fmtFrac(buf, w, u, prec);
    fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // 5400000000000 ns has no fraction and leaves 5400 seconds: "0s", then 90 minutes give "30m"
    // and "1h", so "1h30m0s".
    fmtFrac(buf, w, u, 9);
    fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace platform::time
