// File serving: the hook through which the user of a server sees, replaces
// or answers for the node a GET or HEAD request found in its file system.
#pragma once

#include <functional>
#include <memory>

#include "lib/http/types.hpp"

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

}  // namespace lib::http
