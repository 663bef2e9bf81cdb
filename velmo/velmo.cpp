#include "velmo/velmo.hpp"

#include "lib/memfs/memfs.hpp"
#include "platform/os/os.hpp"
#include "velmo/page_temporaries.hpp"
#include "velmo/run_report.hpp"

namespace velmo {

using platform::fail;
using platform::wrap;

namespace {

// Freed memory a conversion run keeps instead of handing it back to the
// kernel: each page's source, tree and output are freed before the next
// page, and on every core at once giving them back means page faults and
// cross-core TLB flushes for each page.
constexpr std::size_t convertKeptMemory = 64u << 20;

// Finishes the run's report, if it has one, and turns failed pages into
// the operation's error.
Result<void> endRun(const ConvertOptions& opts, RunReport& report, std::string_view operation,
                    std::string_view context) {
  if (opts.Report != nullptr) report.finish(operation);
  if (report.counts().failed > 0) return fail(wrap(context, pagesFailed(report.counts())));
  return {};
}

}  // namespace

Result<void> Velmo::Convert(ConvertOptions opts) {
  if (auto r = opts.init(); !r) return fail(wrap("Convert", r.error()));
  platform::os::KeepFreedMemory(convertKeptMemory);
  if (auto r = checkRoot(opts.Root); !r) return fail(wrap("Convert", r.error()));
  RunReport plain;
  RunReport& report = opts.Report != nullptr ? *opts.Report : plain;
  convertOpts_ = opts;
  auto conv = NewConverter(opts.HTMLTemplate);
  if (!conv) return fail(wrap("Convert", conv.error()));
  converter_ = std::move(*conv);
  converter_->setJobs(opts.Jobs);
  converter_->setSiteRoot(opts.Root);
  std::vector<std::string> swept;
  auto files = listFileMarkups(opts.Root, opts.excRE, &swept);
  logSweptPages(swept);
  if (!files) return fail(wrap("Convert", files.error()));
  converter_->convertFileMarkups(*files, false, &report);
  return endRun(opts, report, "convert", "Convert");
}

Result<void> Velmo::GoEmbed(EmbedOptions opts) {
  if (auto r = opts.init(); !r) return fail(wrap("GoEmbed", r.error()));
  platform::os::KeepFreedMemory(convertKeptMemory);
  if (auto r = checkRoot(opts.Root); !r) return fail(wrap("GoEmbed", r.error()));
  RunReport plain;
  RunReport& report = opts.Report != nullptr ? *opts.Report : plain;
  convertOpts_ = static_cast<const ConvertOptions&>(opts);
  auto conv = NewConverter(opts.HTMLTemplate);
  if (!conv) return fail(wrap("GoEmbed", conv.error()));
  converter_ = std::move(*conv);
  converter_->setJobs(opts.Jobs);
  converter_->setSiteRoot(opts.Root);
  std::vector<std::string> swept;
  auto files = listFileMarkups(opts.Root, opts.excRE, &swept);
  logSweptPages(swept);
  if (!files) return fail(wrap("GoEmbed", files.error()));
  if (!opts.GoFileName.empty()) sweepStaleOutput(opts.GoFileName);
  // Passed on unwrapped: the command line prints it as its diagnostic,
  // "isHTMLTemplateNewer: stat out.go: ...".
  auto templateNewer = isHTMLTemplateNewer(opts);
  if (!templateNewer) return fail(templateNewer.error());
  converter_->convertFileMarkups(*files, *templateNewer, &report);

  lib::memfs::Options mopts;
  mopts.Root = opts.Root;
  mopts.Excludes = defaultExcludes();
  mopts.Embed = static_cast<const lib::memfs::EmbedOptions&>(opts);
  auto mfs = lib::memfs::MemFS::New(std::move(mopts));
  if (!mfs) return fail(wrap("GoEmbed", mfs.error()));
  if (!opts.HTMLTemplate.empty()) {
    if (auto r = (*mfs)->AddFile("_internal/.template", opts.HTMLTemplate); !r) {
      return fail(wrap("GoEmbed", r.error()));
    }
  }
  if (auto r = (*mfs)->GoEmbed(); !r) return fail(wrap("GoEmbed", r.error()));
  return endRun(opts, report, "embed", "GoEmbed");
}

}  // namespace velmo
