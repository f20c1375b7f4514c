/*
 * Moves bytes between the program and a host file, at a position kept here: read and write hand it
 * to readAt and writeAt as an explicit offset and advance it by what was transferred. The buffered
 * refinement puts one read block and one run of pending writes on top of those two calls, and
 * pushes the run down before it reads, asks for the size, flushes or closes. A staged file is
 * written under a temporary name and takes its final one only in close, so the owner must call
 * that to keep the result.
 */
#include "util/vfs/file_stream.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/error.h"

namespace quorvex {

namespace {

platform::HostOpen openModeOf(FileMode mode) {
    switch (mode) {
        case FileMode::Read:
            return platform::HostOpen::Read;
        case FileMode::ReadWrite:
            return platform::HostOpen::ReadWrite;
        case FileMode::Create:
            return platform::HostOpen::Create;
    }
    return platform::HostOpen::Read;
}

std::string text(const std::filesystem::path& path) { return platform::pathText(path); }

}  // namespace

// Unbuffered: every transfer goes straight to the host, and the buffered
// refinement below keeps the one buffer.
FileStream::FileStream(const std::filesystem::path& path, FileMode mode) : path_(path), mode_(mode) {
    std::error_code error;
    if (!file_.open(path, openModeOf(mode), error))
        throw Error(strprintf("Can't open '%s': %s", text(path).c_str(), error.message().c_str()));
}

// The delegated constructor creates the temporary file; path_ is switched afterwards, so a failed
// open names the temporary file and later errors name the final one.
FileStream::FileStream(const std::filesystem::path& openPath, const std::filesystem::path& finalPath)
    : FileStream(openPath, FileMode::Create) {
    path_ = finalPath;
    staging_ = openPath;
}

std::filesystem::path FileStream::stagingPath(const std::filesystem::path& path) {
    std::filesystem::path staged = path;
    staged += ".part";
    return staged;
}

std::shared_ptr<FileStream> FileStream::createStaged(const std::filesystem::path& path) {
    return std::shared_ptr<FileStream>(new FileStream(stagingPath(path), path));
}

FileStream::~FileStream() {
    if (!file_.isOpen()) return;
    std::error_code ignored;
    // Closed before the removal, because some hosts refuse to delete an open file. Errors are
    // dropped, as a destructor must not throw.
    file_.close(ignored);
    if (!staging_.empty()) {
        std::filesystem::remove(staging_, ignored);
    }
}

void FileStream::requireOpen() const {
    if (!file_.isOpen()) throw Error(strprintf("File '%s' is closed", text(path_).c_str()));
}

size_t FileStream::readAt(uint64_t offset, void* buffer, size_t count) {
    requireOpen();
    if (count == 0) return 0;
    std::error_code error;
    size_t n = file_.readAt(offset, buffer, count, error);
    if (error) throw Error(strprintf("Can't read '%s': %s", text(path_).c_str(), error.message().c_str()));
    return n;
}

size_t FileStream::writeAt(uint64_t offset, const void* buffer, size_t count) {
    requireOpen();
    if (count == 0) return 0;
    if (mode_ == FileMode::Read) throw Error(strprintf("'%s' is open for reading only", text(path_).c_str()));
    std::error_code error;
    size_t n = file_.writeAt(offset, buffer, count, error);
    // Zero is the failure here, since count is not 0. A shorter transfer is returned as it is, and
    // callers such as pushWrites go on from where it stopped.
    if (n == 0) throw Error(strprintf("Can't write '%s': %s", text(path_).c_str(), error.message().c_str()));
    return n;
}

size_t FileStream::read(void* buffer, size_t count) {
    size_t n = readAt(position_, buffer, count);
    position_ += n;
    return n;
}

size_t FileStream::write(const void* buffer, size_t count) {
    size_t n = writeAt(position_, buffer, count);
    position_ += n;
    return n;
}

uint64_t FileStream::seek(int64_t offset, SeekOrigin origin) {
    requireOpen();
    // A place past the end is accepted. From the end, the virtual size call makes a buffered
    // stream push its pending writes first, so they count.
    position_ = seekTarget(offset, origin, position_, [this] { return "'" + text(path_) + "'"; });
    return position_;
}

uint64_t FileStream::size() {
    requireOpen();
    uint64_t size = 0;
    std::error_code error;
    if (!file_.size(size, error))
        throw Error(strprintf("Can't read the size of '%s': %s", text(path_).c_str(), error.message().c_str()));
    return size;
}

void FileStream::flush() {
    requireOpen();
    std::error_code error;
    if (!file_.flush(error)) throw Error(strprintf("Can't flush '%s'", text(path_).c_str()));
}

void FileStream::close() {
    if (!file_.isOpen()) return;
    std::error_code error;
    bool closed = file_.close(error);
    if (staging_.empty()) {
        if (!closed) throw Error(strprintf("Can't close '%s'", text(path_).c_str()));
        return;
    }
    std::filesystem::path staged = std::exchange(staging_, {});
    // The staged file replaces the one of its final name even while that one
    // is open elsewhere.
    if (closed) platform::replaceFile(staged, path_, error);
    // Whether the close or the replacement failed, the temporary file is dropped and the caller
    // gets an error.
    if (!closed || error) {
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        throw Error(strprintf("Can't finish '%s'", text(path_).c_str()));
    }
}

BufferedFileStream::BufferedFileStream(const std::filesystem::path& path, FileMode mode, size_t bufferSize)
    : FileStream(path, mode), readBuffer_(bufferSize ? bufferSize : 1) {
    writeBuffer_.reserve(readBuffer_.size());
}

BufferedFileStream::~BufferedFileStream() {
    try {
        pushWrites();
    } catch (...) {
        // Destruction cannot report; callers who care call close().
    }
}

void BufferedFileStream::pushWrites() {
    if (writeBuffer_.empty()) return;
    size_t done = 0;
    // writeAt may take less than it was given, so each round resumes at the first byte not yet
    // written. It throws rather than return 0 here, so the loop ends. The buffer is cleared only
    // after the last byte; an error leaves the run pending.
    while (done < writeBuffer_.size())
        done += writeAt(writeStart_ + done, writeBuffer_.data() + done, writeBuffer_.size() - done);
    writeBuffer_.clear();
}

size_t BufferedFileStream::read(void* buffer, size_t count) {
    pushWrites();
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // The block covers readStart_ up to, but not including, readStart_ + readLength_. With 8,192
    // bytes read at 0, position 8,000 is a hit and 8,192 a miss. A request for 500 bytes at 8,000
    // returns the 192 left, and the next read refills.
    if (position_ < readStart_ || position_ >= readStart_ + readLength_) {
        if (count >= readBuffer_.size()) {
            size_t n = readAt(position_, out, count);  // large reads bypass the buffer
            position_ += n;
            return n;
        }
        readStart_ = position_;
        readLength_ = readAt(position_, readBuffer_.data(), readBuffer_.size());
        if (readLength_ == 0) return 0;
    }
    size_t offset = static_cast<size_t>(position_ - readStart_);
    size_t n = std::min(count, readLength_ - offset);
    std::memcpy(out, readBuffer_.data() + offset, n);
    position_ += n;
    return n;
}

size_t BufferedFileStream::write(const void* buffer, size_t count) {
    requireOpen();
    if (count == 0) return 0;
    if (mode() == FileMode::Read) throw Error(strprintf("'%s' is open for reading only", text(path()).c_str()));
    readLength_ = 0;  // the read buffer may now be stale
    // The buffer has a single start offset, so it can hold only one unbroken run: 50 bytes pending
    // from 100 are extended by a write at 150, and pushed down first by a write anywhere else.
    bool contiguous = !writeBuffer_.empty() && writeStart_ + writeBuffer_.size() == position_;
    if (!contiguous) pushWrites();
    if (writeBuffer_.size() + count > writeBuffer_.capacity()) {
        pushWrites();
        // The earlier bytes are already down, so a write that would fill the buffer can go
        // straight to the host. It may be short; the position moves only by what was taken.
        if (count >= writeBuffer_.capacity()) {
            size_t n = writeAt(position_, buffer, count);
            position_ += n;
            return n;
        }
    }
    if (writeBuffer_.empty()) writeStart_ = position_;
    const auto* in = static_cast<const uint8_t*>(buffer);
    writeBuffer_.insert(writeBuffer_.end(), in, in + count);
    position_ += count;
    return count;
}

uint64_t BufferedFileStream::size() {
    // Pending bytes may lie past the host file's present end, so they go down before it is
    // measured.
    pushWrites();
    return FileStream::size();
}

void BufferedFileStream::flush() {
    pushWrites();
    FileStream::flush();
}

void BufferedFileStream::close() {
    if (!isOpen()) return;
    pushWrites();
    FileStream::close();
}

}  // namespace quorvex
