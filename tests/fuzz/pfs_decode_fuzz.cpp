// The fuzz bytes as the in-memory (inner-scrambled) form of the patch
// archive, read behind PFS_Decode as the program reads its own archive.
#include "pfs_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorvex::fuzz::readWholeArchive(data, size, [](quorvex::StreamPtr source) -> quorvex::StreamPtr {
        return std::make_shared<quorvex::PFS_Decode>(std::move(source));
    });
    return 0;
}
