/*
 * Reads files from the shared staticfs tree. Each function fails if the tree pointer is null,
 * passes on a look-up error, and takes the read lock after Get, just before it reads the node's
 * fields.
 */
#include "velmo/builtin.hpp"

#include "lib/memfs/memfs.hpp"
#include "velmo/staticfs.hpp"

namespace velmo {

platform::Result<builtinFile> lookupBuiltin(std::string_view path) {
  if (!staticfs) return platform::fail("staticfs: the built-in files are not initialised");
  auto node = staticfs->Get(path);
  if (!node) return platform::fail(node.error());
  auto lock = staticfs->RLock();
  // The string is built while the lock is held, so the caller gets its own copy.
  return builtinFile{std::string((*node)->Content.view()), (*node)->ModTime()};
}

platform::Result<lib::memfs::Bytes> builtinBytes(std::string_view path) {
  if (!staticfs) return platform::fail("staticfs: the built-in files are not initialised");
  auto node = staticfs->Get(path);
  if (!node) return platform::fail(node.error());
  auto lock = staticfs->RLock();
  return (*node)->Content;
}

platform::Result<platform::os::Time> builtinModTime(std::string_view path) {
  if (!staticfs) return platform::fail("staticfs: the built-in files are not initialised");
  auto node = staticfs->Get(path);
  if (!node) return platform::fail(node.error());
  auto lock = staticfs->RLock();
  return (*node)->ModTime();
}

}  // namespace velmo
