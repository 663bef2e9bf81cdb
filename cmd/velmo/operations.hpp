// The three site operations as the command line calls them.
#pragma once

#include <cstddef>
#include <optional>

#include "cmd/velmo/cli.hpp"
#include "lib/systemd/systemd.hpp"
#include "platform/errors/errors.hpp"

namespace cmd {

platform::Result<void> runConvert(const Args& args);
platform::Result<void> runEmbed(const Args& args);
// Reports the broken internal links on standard output; the number found.
platform::Result<std::size_t> runCheck(const Args& args);
// listener is the socket handed over by the service manager, if any; its
// address already matches args.address.
platform::Result<void> runServe(const Args& args, std::optional<lib::systemd::Listener> listener);

}  // namespace cmd
