/*
 * Answers the host questions for Windows with fixed values, as nothing there needs asking.
 */
#include "support/special_files.h"

namespace quorvex::test {

bool makeFifo(const std::filesystem::path&) { return false; }

bool haveSpecialFiles() { return false; }

bool haveFolderPermissions() { return false; }

bool runningAsRoot() { return false; }

const char* fastCopyMethod() { return "read/write"; }

}  // namespace quorvex::test
