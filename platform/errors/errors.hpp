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
#include <typeinfo>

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
  friend Error wrapAs(std::string message, Error cause);

  // A typed record carried by this level, for error types of higher layers
  // (an HTTP error record with its status, for instance). Copies share it.
  template <class T>
  void setDetail(T value) {
    detail_ = std::make_shared<const T>(std::move(value));
    detailType_ = &typeid(T);
  }
  // The record of type T carried by this level, or nullptr.
  template <class T>
  const T* detail() const {
    if (detailType_ == nullptr || *detailType_ != typeid(T)) return nullptr;
    return static_cast<const T*>(detail_.get());
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::error_code code_;
  std::shared_ptr<const void> detail_;
  const std::type_info* detailType_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;

// "op: <cause text>", keeping the cause reachable.
Error wrap(std::string_view op, Error cause);

// An error with exactly this message that wraps cause (its text is not
// repeated), so the cause stays reachable for is() and findDetail().
Error wrapAs(std::string message, Error cause);

// The first record of type T in the chain (this level first), or nullptr.
template <class T>
const T* findDetail(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (const T* d = e->detail<T>()) return d;
  }
  return nullptr;
}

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
