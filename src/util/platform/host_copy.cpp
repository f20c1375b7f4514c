/*
 * Copies one host file into another, either onward from the files' own positions or at offsets the
 * caller gives. On Linux a piece goes to copy_file_range until the kernel refuses the pair of
 * files; from then on the pieces pass through a buffer, which is the one path on other hosts.
 * Construction opens both files and records the source's size; the step and range calls then
 * repeat single transfers until the count is met or the source ends, and finishing closes both
 * files. Sequential steps and whole-file clones are added to the running total, while ranges leave
 * that to the caller.
 */
#include "util/tocommon/run/host_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "util/error.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include "util/vfs/file_stream.h"
#endif

namespace quorvex {

#if defined(__linux__)

namespace {

std::string reason(int error) { return error ? std::strerror(error) : "unknown error"; }

}  // namespace

// Owns both descriptors. -1 marks one that isn't open or was already closed by finish(), so the
// destructor closes a descriptor at most once, also when the constructor throws halfway.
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
        // EXDEV, for example, means that the kernel won't copy between these two file systems.
        // ENOSPC isn't listed: a full disc has to end the copy, since the buffer would fare no
        // better.
        return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
               error == ETXTBSY;
    }

    // One transfer of at most `count` bytes; 0 at the source's end.
    uint64_t transfer(uint64_t count) {
        // The null offsets make the kernel use and advance both files' own positions, so after a
        // refusal the read and write below go on exactly where the last kernel copy stopped. An
        // interrupted call is repeated; a refusal clears the flag for good, for transferAt() too.
        while (kernel) {
            ssize_t n = ::copy_file_range(source, nullptr, destination, nullptr, static_cast<size_t>(count), 0);
            if (n >= 0) return static_cast<uint64_t>(n);
            if (errno == EINTR) continue;
            if (!refused(errno)) fail("write", destinationPath, errno);
            kernel = false;
        }
        // Allocated on first need, so a copy done wholly by the kernel never pays for it.
        if (buffer.empty()) buffer.resize(kDuplicationBlock);
        bufferUsed = true;
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        ssize_t got;
        do got = ::read(source, buffer.data(), want);
        while (got < 0 && errno == EINTR);
        if (got < 0) fail("read", sourcePath, errno);
        size_t written = 0;
        // A write may take fewer bytes than asked. The source's position is already past all of
        // `got`, so returning early would lose the rest.
        while (written < static_cast<size_t>(got)) {
            ssize_t n = ::write(destination, buffer.data() + written, static_cast<size_t>(got) - written);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 sets no errno, so it is reported as a full disc; looping on
            // it might never end.
            if (n <= 0) fail("write", destinationPath, n < 0 ? errno : ENOSPC);
            written += static_cast<size_t>(n);
        }
        return static_cast<uint64_t>(got);
    }

    // One transfer of at most `count` bytes at `offset` in both files,
    // leaving the files' own positions alone; 0 at the source's end.
    uint64_t transferAt(uint64_t offset, uint64_t count) {
        while (kernel) {
            // The kernel advances the offsets it is given, so both are set afresh from `offset`
            // for each try.
            auto in = static_cast<off_t>(offset), out = static_cast<off_t>(offset);
            ssize_t n = ::copy_file_range(source, &in, destination, &out, static_cast<size_t>(count), 0);
            if (n >= 0) return static_cast<uint64_t>(n);
            if (errno == EINTR) continue;
            if (!refused(errno)) fail("write", destinationPath, errno);
            kernel = false;
        }
        if (buffer.empty()) buffer.resize(kDuplicationBlock);
        bufferUsed = true;
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        ssize_t got;
        do got = ::pread(source, buffer.data(), want, static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        if (got < 0) fail("read", sourcePath, errno);
        size_t written = 0;
        while (written < static_cast<size_t>(got)) {
            // The target moves with the bytes already written: with `offset` 4096 and 1000 bytes
            // done, the next write goes to 5096.
            ssize_t n = ::pwrite(destination, buffer.data() + written, static_cast<size_t>(got) - written,
                                 static_cast<off_t>(offset + written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("write", destinationPath, n < 0 ? errno : ENOSPC);
            written += static_cast<size_t>(n);
        }
        return static_cast<uint64_t>(got);
    }

    // Asks the file system to let both files share the same blocks. A failure is just false, not
    // an Error, so the caller can still copy the bytes.
    bool clone() { return ::ioctl(destination, FICLONE, source) == 0; }

    void resize(uint64_t length) {
        if (::ftruncate(destination, static_cast<off_t>(length)) != 0) fail("write", destinationPath, errno);
    }
};

// The source is opened and measured before the destination is touched, so a missing source can't
// truncate an existing destination.
HostFileCopy::HostFileCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           bool keepDestination)
    : host_(std::make_unique<Host>()) {
    host_->sourcePath = source;
    host_->destinationPath = destination;
    host_->source = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (host_->source < 0) host_->fail("open", source, errno);
    struct stat status;
    if (::fstat(host_->source, &status) != 0) host_->fail("open", source, errno);
    host_->size = static_cast<uint64_t>(status.st_size);
    host_->destination =
        ::open(destination.c_str(), O_WRONLY | O_CREAT | (keepDestination ? 0 : O_TRUNC) | O_CLOEXEC, 0666);
    if (host_->destination < 0) host_->fail("open", destination, errno);
}

// Each descriptor is set to -1 before it is closed, so a failed close that throws doesn't make the
// destructor close the same number again. The destination's result is checked because a delayed
// write error may appear only here; the source was only read.
void HostFileCopy::finish() {
    int destination = std::exchange(host_->destination, -1);
    if (destination >= 0 && ::close(destination) != 0) host_->fail("close", host_->destinationPath, errno);
    int source = std::exchange(host_->source, -1);
    if (source >= 0) ::close(source);
}

// One buffered piece or one refusal is enough to report read/write, even if the kernel copied the
// pieces before it.
const char* HostFileCopy::method() const {
    return host_->bufferUsed || !host_->kernel ? "read/write" : "copy_file_range";
}

#else  // Windows and other hosts: through the buffer

// The copy runs behind the jobs in pieces at given offsets, skipping what
// they wrote; a whole-file system copy (CopyFileExW) can do neither, so
// these hosts copy each piece through the buffer with positional reads and
// writes.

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

    // Moves the streams' own positions, so a sequential transfer made afterwards goes on from the
    // end of this piece.
    uint64_t transferAt(uint64_t offset, uint64_t count) {
        source->setPosition(offset);
        destination->setPosition(offset);
        return transfer(count);
    }

    bool clone() { return false; }

    void resize(uint64_t length) {
        // Writing the last byte makes the file that long; the host fills the
        // gap with zeros.
        if (length == 0 || destination->size() >= length) return;
        uint8_t zero = 0;
        destination->setPosition(length - 1);
        destination->writeExact(&zero, 1);
    }
};

HostFileCopy::HostFileCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           bool keepDestination)
    : host_(std::make_unique<Host>()) {
    host_->source = std::make_shared<FileStream>(source, FileMode::Read);
    host_->size = host_->source->size();
    bool keep = keepDestination && std::filesystem::exists(destination);
    host_->destination = std::make_shared<FileStream>(destination, keep ? FileMode::ReadWrite : FileMode::Create);
}

void HostFileCopy::finish() {
    host_->destination->close();
    host_->source->close();
}

const char* HostFileCopy::method() const { return "read/write"; }

#endif

// Defined here because destroying host_ needs the complete Host type.
HostFileCopy::~HostFileCopy() = default;

uint64_t HostFileCopy::sourceSize() const { return host_->size; }

uint64_t HostFileCopy::copied() const { return host_->copied; }

// Returns less than `count` only when the source ends: asked for 10 bytes with 6 left, it
// transfers 6, then gets 0 and returns 6. If a transfer throws, the bytes of this call aren't
// added to the total.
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

uint64_t HostFileCopy::copyRange(uint64_t offset, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        uint64_t n = host_->transferAt(offset + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

// A clone counts as the whole source copied; on false the total is unchanged.
bool HostFileCopy::cloneWhole() {
    if (!host_->clone()) return false;
    host_->copied = host_->size;
    return true;
}

void HostFileCopy::resizeDestination(uint64_t size) { host_->resize(size); }

}  // namespace quorvex
