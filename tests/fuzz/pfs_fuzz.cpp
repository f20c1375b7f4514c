// A PFS archive loaded straight from the fuzz bytes, every entry read.
#include "pfs_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorvex::fuzz::readWholeArchive(data, size, nullptr);
    return 0;
}
