// The same as iso_fuzz behind a CVM header: "CVMH", the rest of the 6,144-
// byte header, the image's zero system area, then the fuzz bytes from the
// volume descriptor on.
#include <cstring>

#include "iso_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> container(quorvex::kCvmHeaderSize + quorvex::kIsoDescriptorOffset, 0);
    std::memcpy(container.data(), "CVMH", 4);
    container.insert(container.end(), data, data + size);
    quorvex::fuzz::exerciseImage(std::move(container));
    return 0;
}
