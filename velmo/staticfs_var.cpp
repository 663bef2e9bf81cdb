// Defines velmo::staticfs in the same object as the generated code that
// fills it, so that linking the variable also links its initialisation.
#include "velmo/staticfs.hpp"

namespace velmo {
std::shared_ptr<lib::memfs::MemFS> staticfs;
}  // namespace velmo

// Generated from _static/ by memfs-embed into the build tree (see
// velmo/CMakeLists.txt).
#include "staticfs.cpp"
