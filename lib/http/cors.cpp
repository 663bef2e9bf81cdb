/*
 * Turns the configured lists into flags, lowercase names and ready-made header values once, then
 * uses them to add cross-origin headers to responses. init has to run before handle, which reads
 * the prepared fields and changes nothing in the options. Requests without an Origin get no
 * headers from here.
 */
#include "lib/http/cors.hpp"

#include <algorithm>

#include "lib/http/internal.hpp"
#include "platform/fmt/ascii.hpp"

namespace lib::http {

void CORSOptions::init() {
  allowOriginsAll = std::find(AllowOrigins.begin(), AllowOrigins.end(), "*") != AllowOrigins.end();
  for (auto& h : AllowHeaders) {
    if (h == "*") {
      allowHeadersAll = true;
    } else {
      // Requested names are lowercased before the lookup, so the configured ones must be lowercase
      // too.
      h = platform::asciiLower(h);
    }
  }
  exposeHeaders.clear();
  for (std::size_t i = 0; i < ExposeHeaders.size(); ++i) {
    if (i > 0) exposeHeaders.push_back(',');
    exposeHeaders += ExposeHeaders[i];
  }
  // Empty means that handle leaves the max-age header out, as it does for 0 and negative values.
  maxAge = MaxAge > 0 ? std::to_string(MaxAge) : "";
}

void CORSOptions::handle(ResponseWriter& w, const Request& r) const {
  std::string_view origin = r.Header.Get("Origin");
  if (origin.empty()) return;
  Headers& h = w.Header();
  bool allowed = allowOriginsAll;
  for (const auto& o : AllowOrigins) {
    if (o == origin || o == "*") allowed = true;
  }
  if (allowed) h.Set("Access-Control-Allow-Origin", origin);
  // This header marks a preflight, which gets back the one method it asked for if that is among
  // the five; exposed headers concern the actual response and are set only in the other case.
  if (r.Header.Has("Access-Control-Request-Method")) {
    std::string_view m = r.Header.Get("Access-Control-Request-Method");
    if (m == "DELETE" || m == "GET" || m == "PATCH" || m == "POST" || m == "PUT") {
      h.Set("Access-Control-Allow-Methods", m);
    }
  } else if (!exposeHeaders.empty()) {
    h.Set("Access-Control-Expose-Headers", exposeHeaders);
  }
  handleRequestHeaders(w, r);
  if (!maxAge.empty()) h.Set("Access-Control-Max-Age", maxAge);
  if (AllowCredentials) h.Set("Access-Control-Allow-Credentials", "true");
}

void CORSOptions::handleRequestHeaders(ResponseWriter& w, const Request& r) const {
  if (!r.Header.Has("Access-Control-Request-Headers")) return;
  std::string_view v = r.Header.Get("Access-Control-Request-Headers");
  std::string allowed;
  // With only content-type allowed, "X-A, Content-Type" gives "content-type". For the last name
  // comma is npos, so substr takes the whole rest and the loop ends after it.
  while (true) {
    std::size_t comma = v.find(',');
    std::string name = platform::asciiLower(platform::trimSpace(v.substr(0, comma)));
    bool ok = allowHeadersAll || std::find(AllowHeaders.begin(), AllowHeaders.end(), name) != AllowHeaders.end();
    if (ok) {
      if (!allowed.empty()) allowed.push_back(',');
      allowed += name;
    }
    if (comma == std::string_view::npos) break;
    v = v.substr(comma + 1);
  }
  if (!allowed.empty()) w.Header().Set("Access-Control-Allow-Headers", allowed);
}

}  // namespace lib::http
