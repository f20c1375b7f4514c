/*
 * Asks the host two things about files, with one implementation for Windows and one for POSIX:
 * which file-system object a path leads to, and whether this process can have a file to itself.
 * fileIdentity looks the path up afresh on each call, so comparing two results shows whether the
 * path still leads to the same object. tryLock makes one attempt and returns a lock object owning
 * the open handle, or Busy, or the default Unusable with the host's reason. Closing the handle in
 * the destructor releases the lock; the file stays on disk.
 */
#include "app/platform/host_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace quorvex::platform {

#ifdef _WIN32

namespace {

std::wstring widePath(const std::string& path) {
    // With -1 as the length, the count includes the terminating zero, which the resize below drops
    // again. A failed conversion counts 0 and yields an empty path.
    int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string lastErrorText() {
    char text[512] = {};
    DWORD code = GetLastError();
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                        nullptr))
        return "error " + std::to_string(code);
    std::string message(text);
    // System messages end in a full stop and a line break; without them the text fits inside a
    // longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    // Access 0 asks for attributes only, and the backup flag is what lets CreateFileW open a
    // directory too.
    HANDLE file = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known) return std::nullopt;
    // The high half is widened before the shift: high 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

ExclusiveFileLock::Attempt ExclusiveFileLock::tryLock(const std::string& path) {
    Attempt attempt;
    // No sharing: while one process has the file open, another's open
    // fails with a sharing violation.
    HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
            attempt.outcome = Outcome::Busy;
        } else {
            attempt.failure = lastErrorText();
        }
        return attempt;
    }
    attempt.outcome = Outcome::Held;
    attempt.lock.reset(new ExclusiveFileLock(reinterpret_cast<intptr_t>(file)));
    return attempt;
}

ExclusiveFileLock::~ExclusiveFileLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

#else

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link has the identity of its target.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

ExclusiveFileLock::Attempt ExclusiveFileLock::tryLock(const std::string& path) {
    Attempt attempt;
    // A child program that inherited the descriptor would keep the flock alive after this process
    // closed its own, hence O_CLOEXEC.
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        attempt.failure = std::strerror(errno);
        return attempt;
    }
    // flock belongs to the open file: a second open in another process (or
    // in this one) is refused until this descriptor closes.
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) {
            attempt.outcome = Outcome::Busy;
        } else {
            attempt.failure = std::strerror(error);
        }
        return attempt;
    }
    attempt.outcome = Outcome::Held;
    attempt.lock.reset(new ExclusiveFileLock(descriptor));
    return attempt;
}

ExclusiveFileLock::~ExclusiveFileLock() { ::close(static_cast<int>(handle_)); }

#endif

}  // namespace quorvex::platform
