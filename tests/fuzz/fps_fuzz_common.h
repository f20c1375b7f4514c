// Shared by the FPS2 and FPS3 fuzz targets.
#pragma once

#include <cstdlib>
#include <vector>

#include "util/vfs/file_container.h"

namespace quorvex::fuzz {

// A broken promise of the readers is a crash for the fuzzer to report.
inline void require(bool condition) {
    if (!condition) std::abort();
}

// A member's bytes through its own stream (readAll would go through a copy
// with a large transfer buffer, slow under the sanitizers).
inline std::vector<uint8_t> contentOf(FileContainer& member) {
    StreamPtr stream = member.open(FileMode::Read);
    std::vector<uint8_t> bytes(stream->size());
    stream->readExact(bytes.data(), bytes.size());
    member.close();
    return bytes;
}

}  // namespace quorvex::fuzz
