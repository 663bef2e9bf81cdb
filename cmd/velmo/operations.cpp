#include "cmd/velmo/operations.hpp"

#include "velmo/velmo.hpp"

namespace cmd {
namespace {

velmo::ConvertOptions convertOptions(const Args& args) {
  velmo::ConvertOptions opts;
  opts.Root = args.dir;
  opts.Exclude = args.excludes();
  opts.HTMLTemplate = args.templateFile;
  opts.Jobs = static_cast<std::size_t>(args.jobs);
  opts.Highlight = args.highlight;
  return opts;
}

}  // namespace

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

}  // namespace cmd
