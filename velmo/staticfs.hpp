// The built-in static files: "/index.gohtml" (the default page template)
// and "/velmo.css" (the default stylesheet), compiled into the program from
// _static/ at build time and rebuilt during static initialisation, before
// main runs. Link the velmo_staticfs library to use it.
//
// Read it from main or later (not from another static initialiser). It is
// not refreshed from disk (TryDirect is off), so look-ups only read.
#pragma once

#include <memory>

#include "lib/memfs/memfs.hpp"

namespace velmo {

extern std::shared_ptr<lib::memfs::MemFS> staticfs;

}  // namespace velmo
