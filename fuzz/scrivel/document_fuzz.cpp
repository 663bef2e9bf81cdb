// Whole documents read from a file: the bytes are written to doc.adoc in a
// private directory that also holds two small files for include directives
// to find, then opened and written as a page body. Neither step may crash,
// hang, leak or read out of bounds, whatever the bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/os.hpp"
#include "scrivel/document.hpp"

namespace {

std::string workDir;
std::string docPath;

void removeWorkDir() {
  for (const char* name : {"doc.adoc", "part.adoc", "code.txt"}) {
    std::remove((workDir + "/" + name).c_str());
  }
  ::rmdir(workDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_scrivel_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  workDir = tmpl;
  docPath = workDir + "/doc.adoc";
  // Files an include directive in a generated document may name.
  (void)platform::os::WriteFile(workDir + "/part.adoc", "== Part\n\n*included* text\n\n* item\n");
  (void)platform::os::WriteFile(workDir + "/code.txt", "line 1\n// tag::a[]\nline 2\n// end::a[]\n");
  std::atexit(removeWorkDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!platform::os::WriteFile(docPath, text)) std::abort();
  auto doc = scrivel::Open(docPath);
  if (!doc) std::abort();  // the file was just written: opening it must work
  std::string out;
  (*doc)->ToHTMLBody(out);
  return 0;
}
