// File serving: the hook through which the user of a server sees, replaces
// or answers for the node a GET or HEAD request found in its file system.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/http/types.hpp"
#include "platform/os/os.hpp"

namespace lib::memfs {
class Node;
}  // namespace lib::memfs

namespace lib::http {

// File-serving hook: sees the node found (possibly null) before anything is
// written; returns the node to serve and a status, non-zero when the hook
// has answered the request itself.
struct FSHandlerResult {
  std::shared_ptr<lib::memfs::Node> node;
  int status = 0;
};
using FSHandler =
    std::function<FSHandlerResult(std::shared_ptr<lib::memfs::Node> node, ResponseWriter& w, Request& r)>;

// html with snippet inserted before its last "</body>" (any letter case),
// or appended when there is none.
std::string injectBeforeBodyEnd(std::string_view html, std::string_view snippet);

// The entity tag of a file: its modification time to the nanosecond and
// the size sent, so that it changes whenever the bytes can have changed.
std::string fileETag(platform::os::Time mod, std::int64_t size);

}  // namespace lib::http
