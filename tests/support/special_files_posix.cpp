/*
 * Answers the host questions for POSIX systems: mkfifo makes the pipe, and the effective user id
 * tells root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "support/special_files.h"

namespace quorvex::test {

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool haveSpecialFiles() { return true; }

bool haveFolderPermissions() { return true; }

bool runningAsRoot() { return ::geteuid() == 0; }

const char* fastCopyMethod() { return "copy_file_range"; }

}  // namespace quorvex::test
