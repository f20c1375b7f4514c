// Host files below the streams: opening C files by path on either host (a
// path is UTF-8 inside the program, wide on Windows), and allocating long
// runs of zeros at the end of a file without writing them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace quorvex::platform {

// std::fopen for a host path (_wfopen on Windows); nullptr and errno set
// when the file can't be opened.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Extends `file`, whose last byte is at offset `end` - 1 and whose buffer
// is flushed, by `count` bytes that read as zeros, taken from the disc
// rather than written where the host can (fallocate on Linux, a new end of
// file on Windows), and leaves the position at the new end. False when the
// host can't: nothing was changed, and the caller writes the zeros.
bool extendWithZeros(std::FILE* file, uint64_t end, uint64_t count);

}  // namespace quorvex::platform
