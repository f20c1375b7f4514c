#include "support/special_files.h"

namespace quorvex::test {

bool makeFifo(const std::filesystem::path&) { return false; }

bool haveSpecialFiles() { return false; }

const char* fastCopyMethod() { return "CopyFileExW"; }

}  // namespace quorvex::test
