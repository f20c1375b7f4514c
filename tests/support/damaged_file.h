// A file format's reader over bytes in memory, and damaged copies of a
// well-formed file with the refusals the reader must meet them with, for
// the readers' tests of malformed input.
//
//   std::vector<uint8_t> good = mkgame::makeFps2(...);
//   test::expectRefused({{"count beyond the file", test::withU32(good, 4, 0xFFFFFFFF),
//                         "FPS2 member table outside the file"}},
//                       [](const std::vector<uint8_t>& bytes) { test::readerOver<Fps2Archive>(bytes); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/vfs/memory_stream.h"

namespace quorvex::test {

// A reader (an archive, a script) over a copy of `bytes`.
template <typename Reader>
std::shared_ptr<Reader> readerOver(const std::vector<uint8_t>& bytes) {
    return std::make_shared<Reader>(std::make_shared<MemoryStream>(bytes));
}

// `bytes` with the 32-bit little-endian field at `offset` set to `value`.
std::vector<uint8_t> withU32(std::vector<uint8_t> bytes, size_t offset, uint32_t value);

struct DamagedFile {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;  // how the refusal's message starts
};

// Each file makes `open` raise a system error whose message starts with the
// file's `message`; a test failure naming the file otherwise.
void expectRefused(const std::vector<DamagedFile>& files, const std::function<void(const std::vector<uint8_t>&)>& open);

}  // namespace quorvex::test
