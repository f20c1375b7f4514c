// Streams over host files. Positions are 64-bit on every host.
#pragma once

#include <filesystem>

#include "util/platform/files.h"
#include "util/vfs/stream.h"

namespace quorvex {

// A host file opened with a FileMode. `Create` truncates at once.
class FileStream : public Stream {
public:
    FileStream(const std::filesystem::path& path, FileMode mode);
    // A path as the program's UTF-8 text.
    FileStream(const std::string& path, FileMode mode) : FileStream(platform::hostPath(path), mode) {}
    FileStream(const char* path, FileMode mode) : FileStream(platform::hostPath(path), mode) {}
    ~FileStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override;
    bool isOpen() const override { return file_.isOpen(); }
    void flush() override;
    void close() override;

    const std::filesystem::path& path() const { return path_; }
    FileMode mode() const { return mode_; }

    // A file created under a temporary name beside `path` that takes its
    // final name only when closed: a half-written file never carries the
    // final name, even when the process dies mid-write. Destroyed without
    // `close` (an error unwound past it), the temporary file is removed.
    static std::shared_ptr<FileStream> createStaged(const std::filesystem::path& path);
    static std::shared_ptr<FileStream> createStaged(const std::string& path) {
        return createStaged(platform::hostPath(path));
    }
    static std::filesystem::path stagingPath(const std::filesystem::path& path);

protected:
    // Unbuffered access at an explicit offset, for the buffered refinement.
    size_t readAt(uint64_t offset, void* buffer, size_t count);
    size_t writeAt(uint64_t offset, const void* buffer, size_t count);
    void requireOpen() const;

    uint64_t position_ = 0;

private:
    FileStream(const std::filesystem::path& openPath, const std::filesystem::path& finalPath);

    platform::HostFile file_;
    std::filesystem::path path_;     // the name the file has (or will have)
    std::filesystem::path staging_;  // non-empty while written under a temporary name
    FileMode mode_;
};

// A FileStream with a read/write buffer (the system asks for 8,192 bytes).
// Reads are served from one buffered block; contiguous small writes are
// gathered and pushed down before any other access.
class BufferedFileStream : public FileStream {
public:
    BufferedFileStream(const std::filesystem::path& path, FileMode mode, size_t bufferSize = 8192);
    BufferedFileStream(const std::string& path, FileMode mode, size_t bufferSize = 8192)
        : BufferedFileStream(platform::hostPath(path), mode, bufferSize) {}
    BufferedFileStream(const char* path, FileMode mode, size_t bufferSize = 8192)
        : BufferedFileStream(platform::hostPath(path), mode, bufferSize) {}
    ~BufferedFileStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t size() override;
    void flush() override;
    void close() override;

private:
    void pushWrites();

    std::vector<uint8_t> readBuffer_;
    uint64_t readStart_ = 0;
    size_t readLength_ = 0;
    std::vector<uint8_t> writeBuffer_;
    uint64_t writeStart_ = 0;
};

}  // namespace quorvex
