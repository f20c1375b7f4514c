// The single-stream LZMA decoder on the fuzz bytes. Whatever decodes must
// survive a round trip through the encoder.
#include <cstdint>
#include <vector>

#include "util/error.h"
#include "util/pfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> output;
    try {
        output = quorvex::lzmaDecompress({data, size});
    } catch (const quorvex::Error&) {
        return 0;
    }
    if (output.size() > quorvex::kLzmaMaxOutput) __builtin_trap();
    if (output.size() <= 65536 && quorvex::lzmaDecompress(quorvex::lzmaCompress(output)) != output) __builtin_trap();
    return 0;
}
