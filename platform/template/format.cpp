#include "platform/template/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/fmt/quote.hpp"

namespace platform::tmpl {

namespace {

void appendExp(std::string& out, int exp) {
  out += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a < 10) out += '0';
  out += std::to_string(a);
}

}  // namespace

void appendFloat(std::string& out, double d, char verb, int prec) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (prec >= 0) {
    char fmtbuf[8];
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%.*%c", verb);
    int p = prec > 10000 ? 10000 : prec;
    int n = std::snprintf(nullptr, 0, fmtbuf, p, d);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, fmtbuf, p, d);
    out.resize(at + static_cast<std::size_t>(n));
    return;
  }
  // Shortest digits that read back to the same value.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  if (neg) out += '-';
  bool useExp = verb == 'e' || (verb == 'g' && (exp < -4 || exp >= 6));
  if (verb == 'g' && digits.size() > 1) {
    // digits from to_chars never carry trailing zeros except for "0"
  }
  if (useExp) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    appendExp(out, exp);
    return;
  }
  int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out += digits;
  } else if (static_cast<std::size_t>(dp) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(dp) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(dp));
    out += '.';
    out.append(digits, static_cast<std::size_t>(dp));
  }
}

namespace {

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1, prec = -1;
};

void pad(std::string& out, std::string_view s, const Spec& f, bool numeric) {
  std::size_t runes = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++runes;
  std::size_t w = f.width < 0 ? 0 : static_cast<std::size_t>(f.width);
  if (runes >= w) {
    out += s;
    return;
  }
  std::size_t n = w - runes;
  if (f.minus) {
    out += s;
    out.append(n, ' ');
  } else if (f.zero && numeric) {
    std::size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    out += s.substr(0, signLen);
    out.append(n, '0');
    out += s.substr(signLen);
  } else {
    out.append(n, ' ');
    out += s;
  }
}

void badVerb(std::string& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.isNil()) {
    out += "<nil>";
  } else {
    out += v.goType();
    out += '=';
    v.appendTo(out);
  }
  out += ')';
}

std::string intText(std::int64_t i, int base, bool upper, const Spec& f) {
  bool neg = i < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, u, base);
  std::string digits(buf, r.ptr);
  if (upper)
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (f.prec >= 0 && digits.size() < static_cast<std::size_t>(f.prec))
    digits.insert(0, static_cast<std::size_t>(f.prec) - digits.size(), '0');
  if (f.prec == 0 && i == 0) digits.clear();
  std::string s;
  if (neg)
    s += '-';
  else if (f.plus)
    s += '+';
  else if (f.space)
    s += ' ';
  if (f.sharp) {
    if (base == 16) s += upper ? "0X" : "0x";
    if (base == 8 && (digits.empty() || digits[0] != '0')) s += '0';
    if (base == 2) s += "0b";
  }
  return s + digits;
}

void formatOne(std::string& out, const Value& v, char verb, const Spec& f);

// Lists, maps and records apply the verb to their elements, as Go does.
bool formatComposite(std::string& out, const Value& v, char verb, const Spec& f) {
  std::string s;
  switch (v.kind()) {
    case Kind::List: {
      s += '[';
      bool first = true;
      for (const Value& e : v.items()) {
        if (!first) s += ' ';
        first = false;
        formatOne(s, e, verb, f);
      }
      s += ']';
      break;
    }
    case Kind::Map: {
      s += "map[";
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) s += ' ';
        first = false;
        formatOne(s, Value::borrow(k), verb, f);
        s += ':';
        formatOne(s, e, verb, f);
      }
      s += ']';
      break;
    }
    case Kind::Record: {
      s += '{';
      bool first = true;
      for (const auto& [k, e] : v.fields()) {
        if (!first) s += ' ';
        first = false;
        if (f.plus && verb == 'v') {
          s += k;
          s += ':';
        }
        formatOne(s, e, verb, f);
      }
      s += '}';
      break;
    }
    default:
      return false;
  }
  out += s;
  return true;
}

void formatOne(std::string& out, const Value& v, char verb, const Spec& f) {
  if (verb == 'T') {
    pad(out, v.isNil() ? "<nil>" : v.goType(), f, false);
    return;
  }
  if (formatComposite(out, v, verb, f)) return;
  Kind k = v.kind();
  if (v.isNil()) {
    if (verb == 'v' || verb == 's') {
      pad(out, "<nil>", f, false);
    } else {
      badVerb(out, verb, v);
    }
    return;
  }
  switch (verb) {
    case 'v':
      if (k == Kind::Float) {
        std::string s;
        if (f.plus && v.asFloat() >= 0) s += '+';
        appendFloat(s, v.asFloat(), 'g', f.prec);
        pad(out, s, f, true);
      } else if (k == Kind::Int) {
        pad(out, intText(v.asInt(), 10, false, f), f, true);
      } else if (v.isStringLike() && f.sharp) {
        pad(out, quote(v.str()), f, false);
      } else {
        pad(out, v.toString(), f, false);
      }
      return;
    case 's':
      if (!v.isStringLike()) break;
      if (f.prec >= 0) {
        std::string_view s = v.str();
        std::size_t i = 0;
        int n = 0;
        while (i < s.size() && n < f.prec) {
          std::size_t len = 0;
          decodeRune(s.substr(i), len);
          i += len;
          ++n;
        }
        pad(out, s.substr(0, i), f, false);
      } else {
        pad(out, v.str(), f, false);
      }
      return;
    case 'q':
      if (v.isStringLike()) {
        pad(out, quote(v.str()), f, false);
        return;
      }
      if (k == Kind::Int) {
        std::string s = "'";
        std::int64_t i = v.asInt();
        if (i == '\'') {
          s += "\\'";
        } else if (i >= 0 && i <= 0x10FFFF) {
          std::string q = quote(std::string(1, '\0'));
          std::string r;
          appendRune(r, static_cast<char32_t>(i));
          q = quote(r);
          std::string body = q.substr(1, q.size() - 2);
          if (body == "\\\"") body = "\"";
          s += body;
        } else {
          s += "\\ufffd";
        }
        s += '\'';
        pad(out, s, f, false);
        return;
      }
      break;
    case 'd':
      if (k == Kind::Int) {
        pad(out, intText(v.asInt(), 10, false, f), f, true);
        return;
      }
      break;
    case 'b':
    case 'o':
      if (k == Kind::Int) {
        pad(out, intText(v.asInt(), verb == 'b' ? 2 : 8, false, f), f, true);
        return;
      }
      break;
    case 'x':
    case 'X':
      if (k == Kind::Int) {
        pad(out, intText(v.asInt(), 16, verb == 'X', f), f, true);
        return;
      }
      if (v.isStringLike()) {
        static const char* lower = "0123456789abcdef";
        static const char* upper = "0123456789ABCDEF";
        const char* hex = verb == 'X' ? upper : lower;
        std::string s;
        std::string_view t = v.str();
        if (f.prec >= 0 && t.size() > static_cast<std::size_t>(f.prec)) t = t.substr(0, static_cast<std::size_t>(f.prec));
        for (std::size_t i = 0; i < t.size(); ++i) {
          if (f.space && i > 0) s += ' ';
          if (f.sharp && (i == 0 || f.space)) s += verb == 'X' ? "0X" : "0x";
          auto c = static_cast<unsigned char>(t[i]);
          s += hex[c >> 4];
          s += hex[c & 15];
        }
        pad(out, s, f, false);
        return;
      }
      break;
    case 'c':
      if (k == Kind::Int) {
        std::string s;
        std::int64_t i = v.asInt();
        appendRune(s, (i < 0 || i > 0x10FFFF) ? U'\uFFFD' : static_cast<char32_t>(i));
        pad(out, s, f, false);
        return;
      }
      break;
    case 'U':
      if (k == Kind::Int) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(v.asInt()));
        pad(out, buf, f, false);
        return;
      }
      break;
    case 't':
      if (k == Kind::Bool) {
        pad(out, v.asBool() ? "true" : "false", f, false);
        return;
      }
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (k == Kind::Float) {
        std::string s;
        double d = v.asFloat();
        if (f.plus && d >= 0) s += '+';
        else if (f.space && d >= 0) s += ' ';
        char lv = static_cast<char>(std::tolower(static_cast<unsigned char>(verb)));
        int prec = f.prec;
        if (prec < 0 && lv != 'g') prec = 6;
        std::string num;
        appendFloat(num, d, lv, prec);
        if (verb == 'E' || verb == 'G')
          for (char& c : num) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        s += num;
        pad(out, s, f, std::isfinite(d));
        return;
      }
      break;
    default:
      break;
  }
  badVerb(out, verb, v);
}

}  // namespace

void goSprint(std::string& out, std::span<const Value> args) {
  bool prevString = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool isString = args[i].isStringLike();
    if (i > 0 && !isString && !prevString) out += ' ';
    args[i].appendTo(out);
    prevString = isString;
  }
}

void goSprintln(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    args[i].appendTo(out);
  }
  out += '\n';
}

void goSprintf(std::string& out, std::string_view format, std::span<const Value> args) {
  std::size_t argNum = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  while (i < n) {
    std::size_t start = i;
    while (i < n && format[i] != '%') ++i;
    out.append(format.substr(start, i - start));
    if (i >= n) break;
    ++i;  // '%'
    Spec f;
    for (; i < n; ++i) {
      char c = format[i];
      if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '#') {
        f.sharp = true;
      } else if (c == ' ') {
        f.space = true;
      } else if (c == '0') {
        f.zero = !f.minus;
      } else {
        break;
      }
    }
    auto readNum = [&](int& dst) {
      if (i < n && format[i] == '*') {
        ++i;
        if (argNum < args.size() && args[argNum].kind() == Kind::Int) {
          std::int64_t v = args[argNum].asInt();
          dst = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(v, -1000000), 1000000));
          ++argNum;
          if (&dst == &f.width && dst < 0) {
            f.minus = true;
            dst = -dst;
          }
        } else {
          if (argNum < args.size()) ++argNum;
          out += "%!(BADWIDTH)";
        }
        return;
      }
      if (i < n && format[i] >= '0' && format[i] <= '9') {
        int v = 0;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
          if (v < 1000000) v = v * 10 + (format[i] - '0');
          ++i;
        }
        dst = v;
      }
    };
    readNum(f.width);
    if (i < n && format[i] == '.') {
      ++i;
      f.prec = 0;
      readNum(f.prec);
      if (f.prec < 0) f.prec = -1;
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t len = 0;
    char32_t verb = decodeRune(format.substr(i), len);
    i += len;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argNum >= args.size()) {
      out += "%!";
      appendRune(out, verb);
      out += "(MISSING)";
      continue;
    }
    const Value& v = args[argNum++];
    if (verb > 127) {
      out += "%!";
      appendRune(out, verb);
      out += '(';
      out += v.goType();
      out += '=';
      v.appendTo(out);
      out += ')';
      continue;
    }
    formatOne(out, v, static_cast<char>(verb), f);
  }
  if (argNum < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argNum; k < args.size(); ++k) {
      if (k > argNum) out += ", ";
      if (args[k].isNil()) {
        out += "<nil>";
      } else {
        out += args[k].goType();
        out += '=';
        args[k].appendTo(out);
      }
    }
    out += ')';
  }
}

}  // namespace platform::tmpl
