// Cross-origin resource sharing: the response headers a request with an
// Origin gets, from the allowed origins, headers and exposed headers.
#pragma once

#include <string>
#include <vector>

#include "lib/http/types.hpp"

namespace lib::http {

struct CORSOptions {
  std::string exposeHeaders;  // ExposeHeaders joined by ","
  std::string maxAge;         // MaxAge in decimal when above 0
  std::vector<std::string> AllowOrigins;
  std::vector<std::string> AllowHeaders;
  std::vector<std::string> ExposeHeaders;
  int MaxAge = 0;  // seconds
  bool AllowCredentials = false;
  bool allowHeadersAll = false;
  bool allowOriginsAll = false;

  void init();
  // Sets the cross-origin response headers for a request with an Origin.
  void handle(ResponseWriter& w, const Request& r) const;
  void handleRequestHeaders(ResponseWriter& w, const Request& r) const;
};

}  // namespace lib::http
