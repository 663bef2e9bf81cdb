#include "lib/errors/errors.hpp"

#include <fmt/format.h>

#include "platform/fmt/quote.hpp"

namespace lib::errors {

void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t r = platform::decodeRune(s.substr(i), len);
    if (r == 0xFFFD && len <= 1) {
      out += "\\ufffd";
      i += len == 0 ? 1 : len;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

std::string E::MarshalJSON() const {
  std::string out = "{";
  auto sep = [&] {
    if (out.size() > 1) out.push_back(',');
  };
  if (!Message.empty()) {
    sep();
    out += "\"message\":";
    appendJSONString(out, Message);
  }
  if (!Name.empty()) {
    sep();
    out += "\"name\":";
    appendJSONString(out, Name);
  }
  if (Code != 0) {
    sep();
    out += fmt::format("\"code\":{}", Code);
  }
  out.push_back('}');
  return out;
}

platform::Error E::err() const {
  platform::Error out = cause ? platform::wrapAs(Message, *cause) : platform::Error(Message);
  out.setDetail(*this);
  return out;
}

E New(int code, std::string name, std::string message) {
  E e;
  e.Code = code;
  e.Name = std::move(name);
  e.Message = std::move(message);
  return e;
}

E Wrap(platform::Error cause, int code, std::string name, std::string message) {
  E e = New(code, std::move(name), std::move(message));
  e.cause = std::make_shared<const platform::Error>(std::move(cause));
  return e;
}

const E* As(const platform::Error& err) { return platform::findDetail<E>(err); }

}  // namespace lib::errors
