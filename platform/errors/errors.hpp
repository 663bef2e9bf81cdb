// Errors as values: a message, an optional wrapped cause and an optional
// system error code. Every layer that passes a failure on names itself with
// wrap("Step", cause), so a message reads as a chain of step names ending
// with the cause, while the cause stays reachable for is().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : text_(std::move(message)) {}
  Error(std::string message, std::error_code code) : text_(std::move(message)), code_(code) {}

  // The full text, with every wrapping prefix.
  const std::string& message() const { return text_; }
  // The error this one wraps, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The system error code of this level (not of the causes).
  std::error_code code() const { return code_; }

  friend Error wrap(std::string_view op, Error cause);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

// "op: <cause text>", keeping the cause reachable.
Error wrap(std::string_view op, Error cause);

// Shorthand for returning a failure: `return fail(wrap("Convert", e));`.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// True when this error or any error it wraps carries the code.
bool is(const Error& err, std::error_code code);
inline bool is(const Error& err, std::errc code) { return is(err, std::make_error_code(code)); }

// The innermost system error code in the chain, or an empty code.
std::error_code rootCode(const Error& err);

// The text of a system error as the platform words it: lower case
// ("no such file or directory", "permission denied").
std::string errnoText(int err);

// A failed system call on a path: "open docs/a.adoc: no such file or directory".
Error pathError(std::string_view op, std::string_view path, int err);

// A failed system call without a path: "fcntl: bad file descriptor".
Error syscallError(std::string_view op, int err);

}  // namespace platform
