/*
 * Builds and searches chains of errors. The wrapping functions move the cause into shared,
 * immutable storage, so copies of an error share one chain, and the searches walk it from the
 * outermost level until cause() is null. Errors for failed calls pair the text of the errno value
 * with that value as a generic-category code.
 */
#include "platform/errors/errors.hpp"

#include <cctype>
#include <cstring>

namespace platform {

Error wrap(std::string_view op, Error cause) {
  Error out;
  out.text_.reserve(op.size() + 2 + cause.text_.size());
  out.text_.append(op).append(": ").append(cause.text_);
  // This must follow the append above, because the move empties the cause's text.
  out.cause_ = std::make_shared<const Error>(std::move(cause));
  return out;
}

Error wrapAs(std::string message, Error cause) {
  Error out(std::move(message));
  out.cause_ = std::make_shared<const Error>(std::move(cause));
  return out;
}

bool is(const Error& err, std::error_code code) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->code() && e->code() == code) return true;
    // Default conditions let a system-category code match the generic code for the same failure,
    // such as ENOENT.
    if (e->code() && e->code().default_error_condition() == code.default_error_condition()) return true;
  }
  return false;
}

std::error_code rootCode(const Error& err) {
  std::error_code found;
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    // Each deeper code overwrites the last, so the innermost one wins.
    if (e->code()) found = e->code();
  }
  return found;
}

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // strerror capitalises the first word; the platform's messages do not,
  // except where the word is an acronym ("I/O error" keeps its case).
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(errnoText(err));
  return Error(std::move(text), std::error_code(err, std::generic_category()));
}

Error syscallError(std::string_view op, int err) {
  std::string text;
  text.append(op).append(": ").append(errnoText(err));
  return Error(std::move(text), std::error_code(err, std::generic_category()));
}

}  // namespace platform
