// Helpers shared by the server's sources; not part of the public interface.
#pragma once

#include <string_view>

#include "lib/http/types.hpp"

namespace lib::http {

// s without leading and trailing white space (space, \t, \n, \r, \v, \f).
inline std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// The plain-text 404 answer.
inline void notFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

}  // namespace lib::http
