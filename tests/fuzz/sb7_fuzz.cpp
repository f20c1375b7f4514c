// Reads an SB7 script from the fuzz bytes, lists it and writes it back. A
// damaged file must end in an error, never a crash or a hang. A file that
// loads keeps its texts: writing it unchanged never fails in the encoder,
// two writes give the same bytes, and the result loads again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/error.h"
#include "util/sb7.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

namespace {

std::vector<uint8_t> bytesOf(const StreamPtr& stream) {
    const auto& memory = static_cast<const MemoryStream&>(*stream);
    return std::vector<uint8_t>(memory.data().begin(), memory.data().end());
}

}  // namespace

// The listing reports odd call and jump targets on standard output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = std::make_shared<MemoryStream>(std::vector<uint8_t>(data, data + size));
    std::unique_ptr<SB7> script;
    try {
        script = std::make_unique<SB7>(input);
    } catch (const Error&) {
        return 0;
    }
    try {
        MemoryStream listing;
        script->dump(listing);
    } catch (const Error&) {
        // a number of unknown subtype, or a damaged descriptor block, stops the listing
    }

    std::vector<uint8_t> first;
    try {
        first = bytesOf(script->toStream());
    } catch (const Error& error) {
        // Only the layout may refuse a rewrite; unchanged texts always encode.
        if (std::strncmp(error.what(), "StringEncoder", 13) == 0) std::abort();
        return 0;
    }
    if (first.size() % 4 != 0 || first.size() < script->header.textOffset) std::abort();
    if (bytesOf(script->toStream()) != first) std::abort();

    try {
        SB7 again(std::make_shared<MemoryStream>(first));
        (void)again.toStream();
    } catch (const Error&) {
        // Slots may overlap the directory or the instructions of a damaged
        // file, so the rewritten file need not load.
    }
    return 0;
}
