#include "velmo/builtin.hpp"

#include "lib/memfs/memfs.hpp"
#include "tools/staticfs.hpp"

namespace velmo {

platform::Result<builtinFile> lookupBuiltin(std::string_view path) {
  auto& fs = staticfs();
  auto node = fs.Get(path);
  if (!node) return platform::fail(node.error());
  auto lock = fs.RLock();
  return builtinFile{std::string((*node)->Content.view()), (*node)->ModTime()};
}

}  // namespace velmo
