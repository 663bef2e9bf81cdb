// Sweeping the half-written pages a killed run leaves beside the pages.
#pragma once

#include <string>
#include <vector>

#include "velmo/file_markup.hpp"

namespace velmo {

// Removes from every directory that holds one of the pages of files the
// stale new pages of writes that never finished (see
// platform::os::RemoveStaleTemporary), logging each one removed.
void sweepStalePages(const FileMarkups& files);

// Logs the half-written pages a walk removed, as sweepStalePages does.
void logSweptPages(const std::vector<std::string>& paths);

// The same for the new files of one output file, in its directory.
void sweepStaleOutput(const std::string& path);

}  // namespace velmo
