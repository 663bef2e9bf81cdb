/*
 * Carries out the convert, check, embed and serve commands by turning the parsed Args into library
 * options and returning the library's result. All four start from convertOptions, so a shared
 * option acts alike in each. Convert and embed also attach a run report, which lives on the stack
 * for the length of the call.
 */
#include "cmd/velmo/operations.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/fmt/ascii.hpp"
#include "velmo/check.hpp"
#include "velmo/run_report.hpp"
#include "velmo/velmo.hpp"

namespace cmd {
namespace {

velmo::ConvertOptions convertOptions(const Args& args) {
  velmo::ConvertOptions opts;
  opts.Root = args.dir;
  opts.Exclude = args.excludes();
  opts.HTMLTemplate = args.templateFile;
  opts.AllowIncludeOutside = args.allowIncludeOutside;
  opts.Jobs = static_cast<std::size_t>(args.jobs);
  opts.Highlight = args.highlight;
  return opts;
}

// The report of a convert or embed run: a progress line in place of the
// page lines when standard error is a terminal.
velmo::RunReport::Options reportOptions(const Args& args) {
  velmo::RunReport::Options ro;
  ro.quiet = args.quiet;
  // isatty gives 0 for a file or pipe, so redirected output gets no progress line.
  ro.progress = ::isatty(STDERR_FILENO) == 1;
  return ro;
}

// The non-empty items of "a,b,,c", spaces around them trimmed.
std::vector<std::string> commaList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = platform::trimSpace(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    // The last item has no comma after it. Without this break, npos + 1 would wrap to 0,
    // remove_prefix would drop nothing and the loop would never end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

platform::Result<void> runConvert(const Args& args) {
  velmo::RunReport report(reportOptions(args));
  velmo::ConvertOptions opts = convertOptions(args);
  opts.Report = &report;
  return velmo::Velmo().Convert(std::move(opts));
}

platform::Result<std::size_t> runCheck(const Args& args) {
  auto result = velmo::Check(convertOptions(args));
  // Only a check that could not run is an error; broken links come back as a count.
  if (!result) return platform::fail(result.error());
  for (const auto& b : result->broken) std::printf("%s\n", velmo::formatBrokenLink(b).c_str());
  std::printf("check: %zu broken link%s in %zu page%s\n", result->broken.size(), result->broken.size() == 1 ? "" : "s",
              result->pages, result->pages == 1 ? "" : "s");
  std::fflush(stdout);
  return result->broken.size();
}

platform::Result<void> runEmbed(const Args& args) {
  velmo::RunReport report(reportOptions(args));
  velmo::EmbedOptions opts;
  // Fills just the ConvertOptions part of opts. It overwrites that whole part, so Report has to be
  // set after it.
  static_cast<velmo::ConvertOptions&>(opts) = convertOptions(args);
  opts.Report = &report;
  opts.CommentHeader = "";
  opts.PackageName = args.packageName;
  opts.VarName = args.varName;
  opts.GoFileName = args.out;
  opts.WithoutModTime = false;
  return velmo::Velmo().GoEmbed(std::move(opts));
}

platform::Result<void> runServe(const Args& args, std::optional<lib::systemd::Listener> listener) {
  velmo::ServeOptions opts;
  static_cast<velmo::ConvertOptions&>(opts) = convertOptions(args);
  opts.Address = args.address;
  opts.BasePath = args.basePath;
  opts.ShutdownIdleDuration = args.shutdownIdle;
  opts.EnableIndexHTML = true;
  opts.AllowedHostNames = commaList(args.allowedHosts);
  opts.IsDevelopment = true;
  opts.LiveReload = args.liveReload;
  // release() gives the socket up to opts.Listener, leaving one owner. With no socket handed over,
  // the field keeps its default.
  if (listener) opts.Listener = lib::http::Listener(listener->release());
  return velmo::Serve(std::move(opts));
}

}  // namespace cmd
