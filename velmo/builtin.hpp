// Access to the built-in file set (the default page template and
// stylesheet) compiled into the program.
#pragma once

#include <string>
#include <string_view>

#include "lib/memfs/node.hpp"
#include "platform/errors/errors.hpp"
#include "platform/os/os.hpp"

namespace velmo {

struct builtinFile {
  std::string content;
  platform::os::Time modTime;
};

// The content and modification time of a built-in file by its tree path
// ("/index.gohtml", "/velmo.css"); the file system's look-up error when
// it is not there.
platform::Result<builtinFile> lookupBuiltin(std::string_view path);

// The bytes of a built-in file, shared rather than copied.
platform::Result<lib::memfs::Bytes> builtinBytes(std::string_view path);

// Only the modification time of a built-in file (no copy of its content).
platform::Result<platform::os::Time> builtinModTime(std::string_view path);

}  // namespace velmo
