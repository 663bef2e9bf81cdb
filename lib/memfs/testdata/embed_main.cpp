// The program that a generated C++ file is linked into by the tests: it
// prints the rebuilt file system.
#include <cstdio>

#include "lib/memfs/memfs.hpp"
#include "lib/memfs/testdata/dump.hpp"

namespace embedtest {
std::shared_ptr<lib::memfs::MemFS> fsys;
}

int main() {
  std::string text = memfstest::dump(*embedtest::fsys);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
