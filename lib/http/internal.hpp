// Helpers shared by the server's sources; not part of the public interface.
#pragma once

#include <string_view>

#include "lib/http/types.hpp"

namespace lib::http {

// The plain-text 404 answer.
inline void notFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

}  // namespace lib::http
