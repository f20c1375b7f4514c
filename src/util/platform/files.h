// Host files below the streams. Inside the program every path is UTF-8
// text; the host's own form (wide characters on Windows) appears only here.
//   - text <-> host path conversion
//   - HostFile: a file opened so that a staged file can replace it while it
//     is open (FILE_SHARE_DELETE on Windows; POSIX allows it anyway), with
//     reads and writes at explicit 64-bit offsets
//   - replacing a file by renaming another onto it
//   - C files by path, and long runs of zeros allocated rather than written
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvex::platform {

// The host path named by UTF-8 text, and the UTF-8 text of a host path.
std::filesystem::path hostPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);

enum class HostOpen {
    Read,       // an existing file, for reading
    ReadWrite,  // an existing file, for reading and writing
    Create,     // created or truncated, for reading and writing
};

// One open host file. Errors carry the host's reason in `error`; one
// thread at a time.
class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    bool open(const std::filesystem::path& path, HostOpen mode, std::error_code& error);
    bool isOpen() const;
    // Up to `count` bytes at `offset`; fewer only at the end of the file.
    size_t readAt(uint64_t offset, void* buffer, size_t count, std::error_code& error);
    // At least one byte of `count` written at `offset`, or 0 with `error`.
    size_t writeAt(uint64_t offset, const void* buffer, size_t count, std::error_code& error);
    bool size(uint64_t& size, std::error_code& error);
    bool flush(std::error_code& error);
    bool close(std::error_code& error);

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
};

// Renames `from` onto `to`, replacing `to` even while it is open (the
// readers keep the old file).
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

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
