// The fuzz bytes as a movie pack file, read behind MovieDeCrypt.
#include "pfs_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorvex::fuzz::readWholeArchive(data, size, [](quorvex::StreamPtr source) -> quorvex::StreamPtr {
        return std::make_shared<quorvex::MovieDeCrypt>(std::move(source));
    });
    return 0;
}
