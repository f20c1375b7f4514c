// Decoding of arbitrary compressed files, and round trips of whatever
// decodes; the raw fuzz bytes also go through both encoders and back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "util/error.h"
#include "util/tocomp.h"

namespace {

// A header may promise up to 4 GiB of output, which `decompress` allocates
// as asked; beyond this bound the harness only checks that decoding into a
// smaller buffer stays in bounds.
constexpr uint32_t kLargestOutput = 1u << 16;
constexpr size_t kLargestRoundTrip = 12288;

void roundTrip(std::span<const uint8_t> data) {
    for (int type : {1, 3}) {
        const std::vector<uint8_t> packed = quorvex::tocomp::compress(data, type);
        const std::vector<uint8_t> back = quorvex::tocomp::decompress(packed);
        if (back.size() != data.size() || !std::equal(back.begin(), back.end(), data.begin())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::span<const uint8_t> data(bytes, size);
    roundTrip(data);

    if (size >= quorvex::tocomp::kHeaderSize && quorvex::loadU32(bytes + 5) > kLargestOutput) {
        std::vector<uint8_t> output(kLargestOutput);
        size_t produced = 0;
        quorvex::tocomp::decodeBody(bytes[0], data.subspan(quorvex::tocomp::kHeaderSize), output, produced);
        return 0;
    }
    std::vector<uint8_t> plain;
    try {
        plain = quorvex::tocomp::decompress(data);
    } catch (const quorvex::Error&) {
        return 0;
    }
    // Decoded data has the runs and repeats the encoder's choices depend on.
    // The prefix reaches past the 4096-byte window, where the match tree
    // starts deleting nodes, and keeps the instrumented encoder quick.
    roundTrip(std::span<const uint8_t>(plain).first(std::min<size_t>(plain.size(), kLargestRoundTrip)));
    return 0;
}
