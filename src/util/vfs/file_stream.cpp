#include "util/vfs/file_stream.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/error.h"

namespace quorvex {

namespace {

std::ios_base::openmode openModeOf(FileMode mode) {
    using std::ios_base;
    switch (mode) {
        case FileMode::Read:
            return ios_base::in | ios_base::binary;
        case FileMode::ReadWrite:
            return ios_base::in | ios_base::out | ios_base::binary;
        case FileMode::Create:
            return ios_base::in | ios_base::out | ios_base::trunc | ios_base::binary;
    }
    return ios_base::in | ios_base::binary;
}

std::string hostReason(int error) { return error ? std::strerror(error) : "unknown error"; }

}  // namespace

FileStream::FileStream(const std::filesystem::path& path, FileMode mode) : path_(path), mode_(mode) {
    // Unbuffered: every transfer goes straight to the host, and the
    // buffered refinement below keeps the one buffer.
    file_.pubsetbuf(nullptr, 0);
    errno = 0;
    if (!file_.open(path, openModeOf(mode)))
        throw Error(strprintf("Can't open '%s': %s", path.string().c_str(), hostReason(errno).c_str()));
}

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
    if (!file_.is_open()) return;
    file_.close();
    if (!staging_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(staging_, ignored);
    }
}

void FileStream::requireOpen() const {
    if (!file_.is_open()) throw Error(strprintf("File '%s' is closed", path_.string().c_str()));
}

size_t FileStream::readAt(uint64_t offset, void* buffer, size_t count) {
    requireOpen();
    if (count == 0) return 0;
    if (file_.pubseekpos(static_cast<std::streamoff>(offset)) == std::streampos(-1))
        throw Error(strprintf("Can't seek in '%s'", path_.string().c_str()));
    auto n = file_.sgetn(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t FileStream::writeAt(uint64_t offset, const void* buffer, size_t count) {
    requireOpen();
    if (count == 0) return 0;
    if (mode_ == FileMode::Read) throw Error(strprintf("'%s' is open for reading only", path_.string().c_str()));
    if (file_.pubseekpos(static_cast<std::streamoff>(offset)) == std::streampos(-1))
        throw Error(strprintf("Can't seek in '%s'", path_.string().c_str()));
    errno = 0;
    auto n = file_.sputn(static_cast<const char*>(buffer), static_cast<std::streamsize>(count));
    if (n <= 0) throw Error(strprintf("Can't write '%s': %s", path_.string().c_str(), hostReason(errno).c_str()));
    return static_cast<size_t>(n);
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
    int64_t base = origin == SeekOrigin::Start     ? 0
                   : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                   : static_cast<int64_t>(size());
    if (base + offset < 0) throw Error(strprintf("Seek before the start of '%s'", path_.string().c_str()));
    position_ = static_cast<uint64_t>(base + offset);
    return position_;
}

uint64_t FileStream::size() {
    requireOpen();
    auto end = file_.pubseekoff(0, std::ios_base::end);
    if (end == std::streampos(-1)) throw Error(strprintf("Can't seek in '%s'", path_.string().c_str()));
    return static_cast<uint64_t>(static_cast<std::streamoff>(end));
}

void FileStream::flush() {
    requireOpen();
    if (file_.pubsync() != 0) throw Error(strprintf("Can't flush '%s'", path_.string().c_str()));
}

void FileStream::close() {
    if (!file_.is_open()) return;
    bool closed = file_.close() != nullptr;
    if (staging_.empty()) {
        if (!closed) throw Error(strprintf("Can't close '%s'", path_.string().c_str()));
        return;
    }
    std::filesystem::path staged = std::exchange(staging_, {});
    std::error_code error;
    if (closed) std::filesystem::rename(staged, path_, error);
    if (!closed || error) {
        std::filesystem::remove(staged, error);
        throw Error(strprintf("Can't finish '%s'", path_.string().c_str()));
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
    while (done < writeBuffer_.size())
        done += writeAt(writeStart_ + done, writeBuffer_.data() + done, writeBuffer_.size() - done);
    writeBuffer_.clear();
}

size_t BufferedFileStream::read(void* buffer, size_t count) {
    pushWrites();
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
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
    if (mode() == FileMode::Read) throw Error(strprintf("'%s' is open for reading only", path().string().c_str()));
    readLength_ = 0;  // the read buffer may now be stale
    bool contiguous = !writeBuffer_.empty() && writeStart_ + writeBuffer_.size() == position_;
    if (!contiguous) pushWrites();
    if (writeBuffer_.size() + count > writeBuffer_.capacity()) {
        pushWrites();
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
