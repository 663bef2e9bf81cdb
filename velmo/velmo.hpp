// The site tool's operations on a directory of markup files: convert
// (write the out-of-date pages) and embed (convert, then write the source
// file that compiles the directory into an in-memory file system).
#pragma once

#include "platform/errors/errors.hpp"
#include "velmo/converter.hpp"
#include "velmo/options.hpp"
#include "velmo/serve_options.hpp"

namespace velmo {

// Holds what an operation builds. Make a fresh one for each operation.
class Velmo {
 public:
  // Converts the out-of-date markup files under opts.Root. Failures of
  // single files are logged; errors read "Convert: ...".
  Result<void> Convert(ConvertOptions opts);

  // Converts (every page when the template file is newer than the output
  // file), then writes opts.GoFileName with the tree of opts.Root less the
  // default exclusions, plus the template file under "_internal/.template"
  // when one is given. Errors read "GoEmbed: ...".
  Result<void> GoEmbed(EmbedOptions opts);

  const ConverterPtr& converter() const { return converter_; }
  const ConvertOptions& convertOpts() const { return convertOpts_; }

 private:
  ConverterPtr converter_;
  ConvertOptions convertOpts_;
  ServeOptions serveOpts_;
};

}  // namespace velmo
