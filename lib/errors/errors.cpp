/*
 * Builds error records, writes them as JSON and carries them inside platform errors. New fills a
 * record and Wrap adds a cause to one; err turns it into an error value with the record attached
 * as its detail, which As later finds by type.
 */
#include "lib/errors/errors.hpp"

#include <fmt/format.h>

#include "platform/fmt/json.hpp"

namespace lib::errors {

void appendJSONString(std::string& out, std::string_view s) {
  platform::appendJSONString(out, s, {.htmlSafe = true, .shortBackspaceFormFeed = false});
}

std::string E::MarshalJSON() const {
  std::string out = "{";
  // out starts as a lone brace, so a length above 1 means a member is already written and a comma
  // is due.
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
  // Copies of the record share this one immutable cause.
  e.cause = std::make_shared<const platform::Error>(std::move(cause));
  return e;
}

const E* As(const platform::Error& err) { return platform::findDetail<E>(err); }

}  // namespace lib::errors
