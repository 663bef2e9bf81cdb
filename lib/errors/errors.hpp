// The error record E: a failure with an HTTP-style code, a machine-readable
// name and a message for the client, serialised as JSON by the HTTP
// framework's default error handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace lib::errors {

struct E {
  std::shared_ptr<const platform::Error> cause;  // wrapped failure; not serialised
  std::string Message;                           // JSON "message", left out when empty
  std::string Name;                              // JSON "name", left out when empty
  int Code = 0;                                  // JSON "code", left out when 0

  // The message of the record.
  const std::string& Error() const { return Message; }
  // The wrapped failure, or nullptr.
  const platform::Error* Unwrap() const { return cause.get(); }
  // Records are equal when their Code and Name are.
  bool Is(const E& other) const { return Code == other.Code && Name == other.Name; }

  // {"message":...,"name":...,"code":...}, empty members left out; <, > and
  // & inside strings are written as \u003c, \u003e and \u0026.
  std::string MarshalJSON() const;

  // The record as an error value: its text is Message, it carries the record
  // (found again with As) and wraps the cause when there is one.
  platform::Error err() const;
};

// A record with a code, a name and a message.
E New(int code, std::string name, std::string message);
// The same, wrapping a cause.
E Wrap(platform::Error cause, int code, std::string name, std::string message);

// The record that err is or wraps, or nullptr.
const E* As(const platform::Error& err);

// Appends s as a JSON string (quotes included) with the escaping above;
// invalid UTF-8 becomes U+FFFD.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace lib::errors
