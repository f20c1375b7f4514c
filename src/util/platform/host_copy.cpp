#include "util/tocommon/host_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "util/error.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include "util/vfs/file_stream.h"
#endif
#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace quorvex {

#if defined(__linux__)

namespace {

std::string reason(int error) { return error ? std::strerror(error) : "unknown error"; }

}  // namespace

struct HostFileCopy::Host {
    std::filesystem::path sourcePath, destinationPath;
    int source = -1;
    int destination = -1;
    uint64_t size = 0;
    uint64_t copied = 0;
    bool kernel = true;       // copy_file_range still accepted for these files
    bool bufferUsed = false;  // some bytes went through the buffer
    std::vector<uint8_t> buffer;

    ~Host() {
        if (destination >= 0) ::close(destination);
        if (source >= 0) ::close(source);
    }

    [[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
        throw Error(strprintf("Can't %s '%s': %s", what, path.string().c_str(), reason(error).c_str()));
    }

    // The kernel refuses a copy between these two files (rather than
    // failing to copy): the buffer takes over from the same offsets.
    static bool refused(int error) {
        return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
               error == ETXTBSY;
    }

    // One transfer of at most `count` bytes; 0 at the source's end.
    uint64_t transfer(uint64_t count) {
        while (kernel) {
            ssize_t n = ::copy_file_range(source, nullptr, destination, nullptr, static_cast<size_t>(count), 0);
            if (n >= 0) return static_cast<uint64_t>(n);
            if (errno == EINTR) continue;
            if (!refused(errno)) fail("write", destinationPath, errno);
            kernel = false;
        }
        if (buffer.empty()) buffer.resize(kDuplicationBlock);
        bufferUsed = true;
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        ssize_t got;
        do got = ::read(source, buffer.data(), want);
        while (got < 0 && errno == EINTR);
        if (got < 0) fail("read", sourcePath, errno);
        size_t written = 0;
        while (written < static_cast<size_t>(got)) {
            ssize_t n = ::write(destination, buffer.data() + written, static_cast<size_t>(got) - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("write", destinationPath, n < 0 ? errno : ENOSPC);
            written += static_cast<size_t>(n);
        }
        return static_cast<uint64_t>(got);
    }
};

HostFileCopy::HostFileCopy(const std::filesystem::path& source, const std::filesystem::path& destination)
    : host_(std::make_unique<Host>()) {
    host_->sourcePath = source;
    host_->destinationPath = destination;
    host_->source = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (host_->source < 0) host_->fail("open", source, errno);
    struct stat status;
    if (::fstat(host_->source, &status) != 0) host_->fail("open", source, errno);
    host_->size = static_cast<uint64_t>(status.st_size);
    host_->destination = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (host_->destination < 0) host_->fail("open", destination, errno);
}

void HostFileCopy::finish() {
    int destination = std::exchange(host_->destination, -1);
    if (destination >= 0 && ::close(destination) != 0) host_->fail("close", host_->destinationPath, errno);
    int source = std::exchange(host_->source, -1);
    if (source >= 0) ::close(source);
}

const char* HostFileCopy::method() const {
    return host_->bufferUsed || !host_->kernel ? "read/write" : "copy_file_range";
}

#elif defined(_WIN32)

// CopyFileExW copies in the system (cloning blocks where the file system
// can) on a thread of its own; the steps follow its progress reports. When
// the system can't copy the two files, the bytes go through the buffer from
// the start.
struct HostFileCopy::Host {
    std::filesystem::path sourcePath, destinationPath;
    uint64_t size = 0;
    uint64_t copied = 0;

    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t transferred = 0;  // as the system last reported
    uint64_t reported = 0;     // handed out by transfer
    bool finished = false;
    DWORD failure = 0;
    std::atomic<bool> stop{false};

    bool buffered = false;
    std::shared_ptr<FileStream> source, destination;
    std::vector<uint8_t> buffer;

    ~Host() {
        stop = true;
        if (worker.joinable()) worker.join();
    }

    static DWORD CALLBACK progress(LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                   HANDLE, HANDLE, LPVOID data) {
        auto* host = static_cast<Host*>(data);
        {
            std::lock_guard<std::mutex> hold(host->lock);
            host->transferred = static_cast<uint64_t>(done.QuadPart);
        }
        host->changed.notify_all();
        // Stopped, the bytes copied so far stay (as on other hosts).
        return host->stop ? PROGRESS_STOP : PROGRESS_CONTINUE;
    }

    void copyInSystem() {
        BOOL cancel = FALSE;
        BOOL copiedAll = CopyFileExW(sourcePath.c_str(), destinationPath.c_str(), progress, this, &cancel, 0);
        DWORD error = copiedAll ? 0 : GetLastError();
        if (copiedAll) {
            // The copy takes the source's attributes: a read-only input
            // must not make a read-only output.
            DWORD attributes = GetFileAttributesW(destinationPath.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesW(destinationPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
            failure = error;
            if (copiedAll) transferred = size;
        }
        changed.notify_all();
    }

    uint64_t bufferedStep(uint64_t count) {
        if (buffer.empty()) buffer.resize(kDuplicationBlock);
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        size_t got = source->read(buffer.data(), want);
        destination->writeExact(buffer.data(), got);
        return got;
    }

    // The system could not copy: the buffer starts again from the first
    // byte and catches up, unreported, with what was reported before.
    void startBuffered() {
        if (worker.joinable()) worker.join();
        buffered = true;
        source = std::make_shared<FileStream>(sourcePath, FileMode::Read);
        destination = std::make_shared<FileStream>(destinationPath, FileMode::Create);
        for (uint64_t done = 0; done < reported;) {
            uint64_t n = bufferedStep(reported - done);
            if (n == 0) break;
            done += n;
        }
    }

    uint64_t transfer(uint64_t count) {
        if (!buffered) {
            if (!worker.joinable() && !finished) worker = std::thread([this] { copyInSystem(); });
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return finished || transferred >= reported + count; });
            if (transferred > reported && (!finished || failure == 0)) {
                uint64_t n = std::min(transferred - reported, count);
                reported += n;
                return n;
            }
            if (failure == 0) return 0;
            hold.unlock();
            startBuffered();
        }
        return bufferedStep(count);
    }
};

HostFileCopy::HostFileCopy(const std::filesystem::path& source, const std::filesystem::path& destination)
    : host_(std::make_unique<Host>()) {
    host_->sourcePath = source;
    host_->destinationPath = destination;
    // Opened here, in this order, so that a missing source or a folder that
    // can't be written fails at once with the system's reason.
    FileStream reader(source, FileMode::Read);
    host_->size = reader.size();
    FileStream(destination, FileMode::Create).close();
}

void HostFileCopy::finish() {
    if (host_->worker.joinable()) host_->worker.join();
    if (host_->destination) host_->destination->close();
    if (host_->source) host_->source->close();
}

const char* HostFileCopy::method() const { return host_->buffered ? "read/write" : "CopyFileExW"; }

#else  // hosts without an in-kernel copy: through the buffer

struct HostFileCopy::Host {
    std::shared_ptr<FileStream> source, destination;
    uint64_t size = 0;
    uint64_t copied = 0;
    std::vector<uint8_t> buffer;

    uint64_t transfer(uint64_t count) {
        if (buffer.empty()) buffer.resize(kDuplicationBlock);
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        size_t got = source->read(buffer.data(), want);
        destination->writeExact(buffer.data(), got);
        return got;
    }
};

HostFileCopy::HostFileCopy(const std::filesystem::path& source, const std::filesystem::path& destination)
    : host_(std::make_unique<Host>()) {
    host_->source = std::make_shared<FileStream>(source, FileMode::Read);
    host_->size = host_->source->size();
    host_->destination = std::make_shared<FileStream>(destination, FileMode::Create);
}

void HostFileCopy::finish() {
    host_->destination->close();
    host_->source->close();
}

const char* HostFileCopy::method() const { return "read/write"; }

#endif

HostFileCopy::~HostFileCopy() = default;

uint64_t HostFileCopy::sourceSize() const { return host_->size; }

uint64_t HostFileCopy::copied() const { return host_->copied; }

uint64_t HostFileCopy::step(uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        uint64_t n = host_->transfer(count - done);
        if (n == 0) break;
        done += n;
    }
    host_->copied += done;
    return done;
}

}  // namespace quorvex
