/*
 * Turns the command line into one run of a command and an exit status. parseArgs reads the options
 * into an Args, has the values with their own syntax checked, and then splits the remaining
 * arguments into command, directory and leftovers. run picks the handler by the command's name and
 * passes it that Args. Malformed option values end the process with status 2 before a command is
 * chosen, while a failing command is reported through the fatal log.
 */
#include "cmd/velmo/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "cmd/velmo/operations.hpp"
#include "lib/http/address.hpp"
#include "lib/systemd/systemd.hpp"
#include "platform/flag/flag.hpp"
#include "platform/log/log.hpp"
#include "velmo/options.hpp"

namespace cmd {
namespace {

// Holds no closing newline, which printUsage adds. The option names and defaults here repeat those
// registered in parseArgs, so a change to one needs the same change in the other.
constexpr std::string_view kUsage =
    "\n"
    "=  velmo\n"
    "\n"
    "A CLI to convert, embed, and/or serve a directory that contains asciidoc markup\n"
    "files, as HTML files.\n"
    "\n"
    "==  Usage\n"
    "\n"
    "velmo [-template <file>] [-exclude <regex>] [-quiet] convert <dir>\n"
    "\n"
    "\tScan the \"dir\" recursively to find markup files.\n"
    "\tand convert them into HTML files.\n"
    "\tThe template \"file\" is optional, default to embedded HTML template.\n"
    "\tThe -quiet option prints only the errors.\n"
    "\tInclude directives read only files inside \"dir\", unless\n"
    "\t-allow-include-outside is given (for every command).\n"
    "\n"
    "velmo [-template <file>] [-exclude <regex>] check <dir>\n"
    "\n"
    "\tConvert every markup file in memory, without writing anything, and\n"
    "\treport each internal link to a missing page or anchor.\n"
    "\n"
    "velmo help\n"
    "\n"
    "\tPrint the usage (this output).\n"
    "\n"
    "velmo [-template <file>] [-exclude <regex>] [-out <file>]\n"
    "\t[-package-name <string>] [-var-name <string>] [-quiet]\n"
    "\tembed <dir>\n"
    "\n"
    "\tConvert all markup files inside directory \"dir\" recursively and then\n"
    "\tembed them into \".go\" source file.\n"
    "\tThe output file is optional, default to \"velmo_static.go\" in current\n"
    "\tdirectory.\n"
    "\tThe package name default to main.\n"
    "\tThe variable name default to memFS.\n"
    "\n"
    "velmo [-template <file>]  [-exclude <regex>] [-address <ip:port>]\n"
    "\t[-base-path <string>] [-live-reload=false]\n"
    "\t[-shutdown-idle <duration>] [-allowed-hosts <name,...>]\n"
    "\tserve <dir>\n"
    "\n"
    "\tServe all files inside directory \"dir\" using HTTP server, watch\n"
    "\tchanges on markup files and convert them to HTML files automatically.\n"
    "\n"
    "\tThe -base-path set the base path or prefix for serving HTTP request.\n"
    "\n"
    "\tPages open in a browser reload themselves when their sources are saved,\n"
    "\tand show conversion errors over the page; -live-reload=false turns\n"
    "\tthis off.\n"
    "\n"
    "\tThe -shutdown-idle set the duration when the serve will automatically\n"
    "\tshutting down when idle.\n"

    "\n"
    "\tOn a loopback address the server answers only requests for\n"
    "\tlocalhost, 127.0.0.1 and [::1]; -allowed-hosts adds more host names\n"
    "\t(\"*\" allows any).\n"
    "\n"
    "velmo version\n"
    "\n"
    "\tPrint the current velmo version.\n"
    "\n"
    "The -jobs <n> option of convert, embed and serve sets how many pages are\n"
    "converted at once; the default, 0, is one per hardware thread.\n"
    "\n"
    "Code blocks in a known language are highlighted; -highlight=false leaves\n"
    "them uncoloured for the whole run of convert, check, embed or serve.";

// The usage text and its closing newline on standard output.
void printUsage() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Changes only the bytes A to Z, whatever the locale, and leaves all others as they are, including
// those of UTF-8 sequences. "Convert" becomes "convert".
std::string toLowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Takes over a listening socket handed over by the service manager, if
// there is one, after checking it is the one the -address option names.
std::optional<lib::systemd::Listener> activatedListener(const Args& args) {
  // No socket is the normal case of a start by hand and gives nullopt; exactly one is accepted,
  // and more than one is fatal. The lines below each check use its outcome directly, so they rely
  // on Fatal not returning.
  auto listeners = lib::systemd::Listeners(true);
  if (!listeners) platform::log::Fatal(listeners.error().message());
  if (listeners->size() > 1) platform::log::Fatal("too many listeners received for activation");
  if (listeners->empty()) return std::nullopt;
  lib::systemd::Listener& l = listeners->front();
  std::string got = l.LocalAddress();
  if (got != args.address) {
    platform::log::Fatalf("invalid Listener address, got {}, want {}", got, args.address);
  }
  // The name l refers to an element of the local list, so the explicit move is needed to take the
  // listener out instead of copying it.
  return std::move(l);
}

// A malformed option value: one line saying why, then status 2, as for
// any other option error.
[[noreturn]] void badValue(std::string_view message) {
  platform::log::Print(message);
  std::exit(2);
}

// Checks the option values that have a syntax of their own, before any
// command runs.
void checkValues(Args& args) {
  // Empty text means the option was not given, and shutdownIdle then keeps its initial value.
  if (!args.shutdownIdleText.empty()) {
    auto d = platform::time::ParseDuration(args.shutdownIdleText);
    // badValue does not return, so the dereference below is reached only with a parsed duration.
    if (!d) badValue(fmt::format("invalid shutdown-idle {}: {}", args.shutdownIdleText, d.error().message()));
    args.shutdownIdle = *d;
  }
  if (!args.address.empty()) {
    // Only the form is checked here. The split parts are dropped, and args.address stays the text
    // that activatedListener compares later.
    if (auto hp = lib::http::SplitHostPort(args.address); !hp) {
      badValue(fmt::format("invalid address {}: {}", args.address, hp.error().message()));
    }
  }
  // Zero is valid and stands for one job per hardware thread.
  if (args.jobs < 0) badValue(fmt::format("invalid jobs {}: must be 0 or more", args.jobs));
  // Compiled just to report a bad pattern early; the result is discarded and args.exclude remains
  // text.
  if (auto p = velmo::compilePattern(args.exclude); !p) {
    badValue(fmt::format("invalid exclude {}: {}", args.exclude, p.error().message()));
  }
}

// Decides whether run warns about leftover arguments. A new command that works on a directory has
// to be added here as well as to the branches in run.
bool takesDirectory(std::string_view command) {
  return command == "convert" || command == "embed" || command == "serve" || command == "check";
}

}  // namespace

std::string_view usageText() { return kUsage; }

// For "velmo -quiet convert docs extra" the command is convert, the directory docs, and extra goes
// to ignored. Options have to come before the command.
Args parseArgs(const std::vector<std::string>& arguments) {
  Args args;
  platform::flag::FlagSet flags("velmo", platform::flag::ErrorHandling::ExitOnError);
  flags.StringVar(&args.templateFile, "template", "", "path to HTML template");
  flags.StringVar(&args.out, "out", "velmo_static.go", "path to output of .go embed file");
  flags.StringVar(&args.address, "address", "127.0.0.1:6320", "Set the listening address for HTTP server.");
  flags.StringVar(&args.basePath, "base-path", "", "Set the base path (or prefix) for handling HTTP request.");
  // Taken as text and parsed in checkValues, so that a bad duration gets the same kind of message
  // as the other values.
  flags.StringVar(&args.shutdownIdleText, "shutdown-idle", "",
                  "Set the duration when server will shutting down after idle.");
  flags.StringVar(&args.exclude, "exclude", "",
                  "a regex to exclude certain paths from being scanned during covert, embeded, watch, or serve");
  flags.BoolVar(&args.allowIncludeOutside, "allow-include-outside", false,
                "let AsciiDoc include directives read files outside the directory being converted");
  flags.StringVar(&args.allowedHosts, "allowed-hosts", "",
                  "comma-separated host names the server answers beside localhost, 127.0.0.1 and [::1] (\"*\": any)");
  flags.BoolVar(&args.liveReload, "live-reload", true, "reload the open pages of serve when their sources change");
  flags.StringVar(&args.packageName, "package-name", "main", "package name for embed");
  flags.StringVar(&args.varName, "var-name", "memFS", "variable name for embed");
  flags.IntVar(&args.jobs, "jobs", 0, "most pages converted at once; 0 means one per hardware thread");
  flags.BoolVar(&args.highlight, "highlight", true, "highlight code blocks in a known language");
  flags.BoolVar(&args.quiet, "quiet", false, "print only errors during convert and embed");
  // Has to be set before Parse, which may print the usage and end the process.
  flags.SetUsage(printUsage);

  (void)flags.Parse(arguments);  // exits with status 0 or 2 on its own

  // A bad value fails every command, before the command is looked at.
  checkValues(args);

  args.command = toLowerASCII(flags.Arg(0));
  args.dir = flags.Arg(1);
  // Without a directory argument the command works on the current directory.
  if (args.dir.empty()) args.dir = ".";
  for (std::size_t i = 2; i < flags.NArg(); ++i) args.ignored.push_back(flags.Arg(i));

  return args;
}

// Returns the process's exit status: 0 for success, and 1 for a missing or unknown command or for
// problems found by check.
int run(const std::vector<std::string>& arguments) {
  const Args args = parseArgs(arguments);

  // A missing command prints the same text as help but counts as an error, hence status 1 and not
  // 0.
  if (args.command.empty()) {
    printUsage();
    return 1;
  }

  // Leftover arguments bring a warning, not a failure, and the command still runs. It catches
  // options written too late, as in "velmo convert docs -quiet", where -quiet would otherwise be
  // dropped silently.
  if (takesDirectory(args.command) && !args.ignored.empty()) {
    std::string names;
    for (const auto& a : args.ignored) names += (names.empty() ? "" : " ") + a;
    platform::log::Print("velmo: ignoring the arguments after the directory (options go before the command): " +
                         names);
  }

  // Only convert, embed and serve assign this and go on to the shared error check at the end; the
  // other branches return by themselves.
  platform::Result<void> result;
  if (args.command == "convert") {
    result = runConvert(args);
  } else if (args.command == "embed") {
    result = runEmbed(args);
  } else if (args.command == "check") {
    // The result has two levels: an error means the check itself could not be done and is fatal,
    // while a count above zero means it ran and found problems, which gives status 1.
    auto problems = runCheck(args);
    if (!problems) platform::log::Fatal(problems.error().message());
    return *problems == 0 ? 0 : 1;
  } else if (args.command == "serve") {
    // An activated socket is checked before the server starts. The optional is moved on to
    // runServe, empty when no socket was handed over.
    auto listener = activatedListener(args);
    result = runServe(args, std::move(listener));
  } else if (args.command == "help") {
    printUsage();
    return 0;
  } else if (args.command == "version") {
    std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  } else {
    printUsage();
    return 1;
  }
  if (!result) platform::log::Fatal(result.error().message());
  return 0;
}

}  // namespace cmd
