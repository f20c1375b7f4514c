// Files of kinds that only some hosts have, for tests of how the system
// meets them.
#pragma once

#include <filesystem>

namespace quorvex::test {

// Creates a FIFO (a named pipe in the file system) at `path`; false where
// the host has none (Windows).
bool makeFifo(const std::filesystem::path& path);
// How HostFileCopy moves a regular file's bytes on this host when the host
// takes the fast way ("copy_file_range" on Linux, "read/write" elsewhere).
const char* fastCopyMethod();
// Whether the host has FIFOs and symbolic links (POSIX hosts).
bool haveSpecialFiles();
// Whether a folder's permission bits keep this process from writing in it
// (POSIX hosts; root writes anything, so it also needs a way to drop root).
bool haveFolderPermissions();
// Whether this process runs as the superuser (POSIX hosts).
bool runningAsRoot();

}  // namespace quorvex::test
