/*
 * Gives the rest of the program one interface to host files, implemented twice behind the _WIN32
 * switch: on Win32 handles and on POSIX descriptors. An open stores the handle in handle_, where
 * -1 means closed; transfers then name their own offset, so no file position is shared between
 * calls. HostFile methods report failure through their return value and `error`, which they leave
 * untouched on success, so a caller that tests only `error` must clear it first. Separate helpers
 * convert paths to and from UTF-8, rename files and work on stdio streams.
 */
#include "util/platform/files.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quorvex::platform {

// Going through char8_t makes the path constructor read the bytes as UTF-8; plain char would be
// read in the active code page on Windows.
std::filesystem::path hostPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathText(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// A close error is lost here, so a caller that needs it must call close itself first; the second
// close then does nothing.
HostFile::~HostFile() {
    std::error_code ignored;
    close(ignored);
}

bool HostFile::isOpen() const { return handle_ != -1; }

#ifdef _WIN32

namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Must run straight after the failing call, before another system call can replace the thread's
// error code.
std::error_code lastError() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

// Splits the offset into the two 32-bit halves Win32 takes: 0x100000010 becomes OffsetHigh 1 and
// Offset 0x10.
OVERLAPPED at(uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

}  // namespace

bool HostFile::open(const std::filesystem::path& path, HostOpen mode, std::error_code& error) {
    DWORD access = mode == HostOpen::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Create empties an existing file; the other modes fail if there is none.
    DWORD disposition = mode == HostOpen::Create ? CREATE_ALWAYS : OPEN_EXISTING;
    // Shared for deleting as well: a staged file renamed onto this one
    // replaces it while it is open, as on POSIX hosts.
    HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE is -1 as an integer, so a valid handle never looks like the closed
    // mark.
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

// Repeats until `count` bytes or the end of the file, so a short result without an error means the
// end. After an error the bytes already read are still counted.
size_t HostFile::readAt(uint64_t offset, void* buffer, size_t count, std::error_code& error) {
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = at(offset + done);
        // ReadFile takes a 32-bit length, so requests are cut to 1 GiB: 2.5 GiB takes at least
        // three rounds.
        DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30)), got = 0;
        if (!ReadFile(native(handle_), static_cast<char*>(buffer) + done, want, &got, &where)) {
            // A positioned read starting at or past the end fails with this code instead of
            // returning 0 bytes.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            error = lastError();
            return done;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Makes a single attempt and may write less than asked, at most 1 GiB; the caller continues from
// `offset` plus the result.
size_t HostFile::writeAt(uint64_t offset, const void* buffer, size_t count, std::error_code& error) {
    OVERLAPPED where = at(offset);
    DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), written = 0;
    if (!WriteFile(native(handle_), buffer, want, &written, &where)) {
        error = lastError();
        return 0;
    }
    if (written == 0) error = std::error_code(ERROR_DISK_FULL, std::system_category());
    return written;
}

bool HostFile::size(uint64_t& size, std::error_code& error) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(native(handle_), &length)) {
        error = lastError();
        return false;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

bool HostFile::flush(std::error_code& error) {
    // Writes reach the system at once; flushing to the disc is not asked for.
    (void)error;
    return true;
}

bool HostFile::close(std::error_code& error) {
    if (handle_ == -1) return true;
    HANDLE handle = native(handle_);
    // Cleared before the call, so a failed close is not tried again on the same handle.
    handle_ = -1;
    if (!CloseHandle(handle)) {
        error = lastError();
        return false;
    }
    return true;
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) error = lastError();
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
}

// Works on the descriptor beneath the stream, so data still in the stdio buffer doesn't count: the
// size must equal `end` or nothing is changed. With end 100 and count 50 the file grows to 150
// bytes, and the last seek puts the stream there.
bool extendWithZeros(std::FILE* file, uint64_t end, uint64_t count) {
    const int fd = _fileno(file);
    if (_lseeki64(fd, 0, SEEK_END) != static_cast<int64_t>(end)) return false;
    if (_chsize_s(fd, static_cast<int64_t>(end + count)) != 0) return false;
    return _fseeki64(file, 0, SEEK_END) == 0;
}

#else

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

bool HostFile::open(const std::filesystem::path& path, HostOpen mode, std::error_code& error) {
    int flags = mode == HostOpen::Read ? O_RDONLY : O_RDWR;
    if (mode == HostOpen::Create) flags |= O_CREAT | O_TRUNC;
    int fd;
    // The umask narrows 0666; O_CLOEXEC keeps the descriptor out of programs started later.
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    handle_ = fd;
    return true;
}

size_t HostFile::readAt(uint64_t offset, void* buffer, size_t count, std::error_code& error) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(static_cast<int>(handle_), static_cast<char*>(buffer) + done,
                              std::min<size_t>(count - done, SSIZE_MAX), static_cast<off_t>(offset + done));
        // A signal arrived before any byte was transferred, so the same range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = lastError();
            return done;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Like the Windows version, one successful transfer ends it, even a short one; only interrupted
// calls repeat.
size_t HostFile::writeAt(uint64_t offset, const void* buffer, size_t count, std::error_code& error) {
    for (;;) {
        ssize_t written =
            ::pwrite(static_cast<int>(handle_), buffer, std::min<size_t>(count, SSIZE_MAX), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) error = lastError();
        if (written == 0) error = std::error_code(ENOSPC, std::generic_category());
        return written > 0 ? static_cast<size_t>(written) : 0;
    }
}

bool HostFile::size(uint64_t& size, std::error_code& error) {
    struct stat status;
    if (::fstat(static_cast<int>(handle_), &status) != 0) {
        error = lastError();
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool HostFile::flush(std::error_code& error) {
    // Writes reach the kernel at once; flushing to the disc is not asked for.
    (void)error;
    return true;
}

bool HostFile::close(std::error_code& error) {
    if (handle_ == -1) return true;
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    // An interrupted close counts as done: Linux has already released the descriptor, and a retry
    // could close another thread's newly opened file of the same number.
    if (::close(fd) != 0 && errno != EINTR) {
        error = lastError();
        return false;
    }
    return true;
}

// Both paths must be on one file system, since rename doesn't copy. Unlike the Windows version,
// success clears `error`.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    std::filesystem::rename(from, to, error);
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool extendWithZeros(std::FILE* file, uint64_t end, uint64_t count) {
    const int fd = fileno(file);
    const off_t at = lseek(fd, 0, SEEK_END);
    if (at < 0 || static_cast<uint64_t>(at) != end) return false;
    // Returns the error number itself instead of setting errno, and reserves the disc space, so a
    // full disc shows up here.
    if (posix_fallocate(fd, at, static_cast<off_t>(count)) != 0) return false;
    return lseek(fd, static_cast<off_t>(count), SEEK_CUR) >= 0 && std::fseek(file, 0, SEEK_END) == 0;
}

#endif

}  // namespace quorvex::platform
