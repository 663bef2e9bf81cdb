// The velmo command line: options, the command and its directory, and the
// dispatch to the site operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/duration.hpp"

namespace cmd {

inline constexpr std::string_view kVersion = "0.18.1";

// The parsed command line.
struct Args {
  std::string command;  // lower-cased; empty when absent
  std::string dir;      // "." when absent or empty

  std::string templateFile;  // -template
  std::string out;           // -out
  std::string address;       // -address
  std::string basePath;      // -base-path
  std::string shutdownIdleText;         // -shutdown-idle as given
  platform::time::Duration shutdownIdle{};  // parsed; zero when not given
  std::string exclude;       // -exclude
  std::string packageName;   // -package-name
  std::string varName;       // -var-name
  std::int64_t jobs = 0;     // -jobs; 0: one per hardware thread
  bool highlight = true;     // -highlight
  bool quiet = false;        // -quiet

  // Whatever follows the directory; ignored, but named in a warning.
  std::vector<std::string> ignored;
  std::string allowedHosts;  // -allowed-hosts, comma-separated
  bool allowIncludeOutside = false;  // -allow-include-outside
  bool liveReload = true;    // -live-reload

  // The exclusion patterns as the operations take them: always exactly one
  // entry, the option's value (possibly empty).
  std::vector<std::string> excludes() const { return {exclude}; }
};

// The usage text printed by help, -h/-help and on a bad command line.
std::string_view usageText();

// Parses the options and the two positional arguments, and checks the
// values of -shutdown-idle, -address and -exclude. A bad option or value
// ends the process (status 2, or 0 for -h/-help).
Args parseArgs(const std::vector<std::string>& arguments);

// Runs the command line (the arguments after the program name) and returns
// the exit status. Fatal diagnostics end the process with status 1, option
// errors with status 2.
int run(const std::vector<std::string>& arguments);

}  // namespace cmd
