#include "cmd/velmo/operations.hpp"

#if VELMO_SITE
#include "velmo/velmo.hpp"
#endif

namespace cmd {
namespace {

[[maybe_unused]] platform::Error notAvailable(std::string_view command) {
  return platform::Error(std::string(command) + ": not available in this build");
}

#if VELMO_SITE
velmo::ConvertOptions convertOptions(const Args& args) {
  velmo::ConvertOptions opts;
  opts.Root = args.dir;
  opts.Exclude = args.excludes();
  opts.HTMLTemplate = args.templateFile;
  return opts;
}
#endif

}  // namespace

#if VELMO_SITE
platform::Result<void> runConvert(const Args& args) { return velmo::Velmo().Convert(convertOptions(args)); }

platform::Result<void> runEmbed(const Args& args) {
  velmo::EmbedOptions opts;
  static_cast<velmo::ConvertOptions&>(opts) = convertOptions(args);
  opts.CommentHeader = "";
  opts.PackageName = args.packageName;
  opts.VarName = args.varName;
  opts.GoFileName = args.out;
  opts.WithoutModTime = false;
  return velmo::Velmo().GoEmbed(std::move(opts));
}
#else
// Without the site tool's library the operations report so instead of
// succeeding silently.
platform::Result<void> runConvert(const Args&) { return platform::fail(notAvailable("convert")); }

platform::Result<void> runEmbed(const Args&) { return platform::fail(notAvailable("embed")); }
#endif

#if VELMO_SITE
platform::Result<void> runServe(const Args& args, std::optional<lib::systemd::Listener> listener) {
  velmo::ServeOptions opts;
  static_cast<velmo::ConvertOptions&>(opts) = convertOptions(args);
  opts.Address = args.address;
  opts.BasePath = args.basePath;
  opts.ShutdownIdleDuration = args.shutdownIdle;
  opts.EnableIndexHTML = true;
  opts.IsDevelopment = true;
  if (listener) opts.Listener = lib::http::Listener(listener->release());
  return velmo::Serve(std::move(opts));
}
#else
platform::Result<void> runServe(const Args&, std::optional<lib::systemd::Listener>) {
  return platform::fail(notAvailable("serve"));
}
#endif

}  // namespace cmd
