// A plain ISO 9660 image from the fuzz bytes, held in a memory stream. The
// bytes are the image from its volume descriptor (sector 16) on; the system
// area before it is zero, so small inputs reach the directory reader.
#include "iso_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(quorvex::kIsoDescriptorOffset, 0);
    image.insert(image.end(), data, data + size);
    quorvex::fuzz::exerciseImage(std::move(image));
    return 0;
}
