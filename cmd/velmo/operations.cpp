#include "cmd/velmo/operations.hpp"

namespace cmd {
namespace {

platform::Error notAvailable(std::string_view command) {
  return platform::Error(std::string(command) + ": not available in this build");
}

}  // namespace

// The site operations are linked in by the site tool's library; a build
// without them reports so instead of succeeding silently.
platform::Result<void> runConvert(const Args&) { return platform::fail(notAvailable("convert")); }

platform::Result<void> runEmbed(const Args&) { return platform::fail(notAvailable("embed")); }

platform::Result<void> runServe(const Args&, std::optional<lib::systemd::Listener>) {
  return platform::fail(notAvailable("serve"));
}

}  // namespace cmd
