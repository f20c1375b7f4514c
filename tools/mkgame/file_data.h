// The bytes of the sample game's files as they are produced: a file is
// given bytes followed by pseudo-random bytes of a seed (movies, music,
// filler), and is written out through a sink, in order, never held whole.
//
// The pseudo-random bytes are counter based: byte i of a seed depends on
// the seed and i alone, so any range can be made without the bytes before
// it, and a file of gigabytes is streamed at memory speed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "mkgame/sample_game.h"
#include "util/vfs/stream.h"

namespace quorvex::mkgame {

// Bytes [offset, offset + count) of the pseudo-random sequence of `seed`.
void pseudoRandom(uint32_t seed, uint64_t offset, uint8_t* out, size_t count);
std::vector<uint8_t> pseudoRandomBytes(uint32_t seed, size_t count);

// Where produced bytes go, strictly in order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const uint8_t* bytes, size_t count) = 0;
    void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
    // `count` zero bytes, never as a hole: a file sink may allocate long runs
    // of them instead of writing them.
    virtual void zeros(uint64_t count);
    void random(uint32_t seed, uint64_t count);
    void data(const FileData& data);
    // How many bytes were written so far.
    uint64_t written() const { return written_; }

protected:
    uint64_t written_ = 0;
};

// A host file, created (or truncated), written through a 4 MiB buffer.
class FileSink : public ByteSink {
public:
    explicit FileSink(const std::filesystem::path& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void write(const uint8_t* bytes, size_t count) override;
    // Long runs are allocated on the disc (fallocate: blocks that read as
    // zeros, no hole) rather than written; where the file system can't,
    // they are written.
    void zeros(uint64_t count) override;
    // Writes out what is buffered and closes the file; an error if that fails.
    void finish();

private:
    void drain();
    std::filesystem::path path_;
    std::FILE* file_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

class MemorySink : public ByteSink {
public:
    void write(const uint8_t* bytes, size_t count) override;
    std::vector<uint8_t> bytes;
};

// Something to write and how long it is. `write` must write exactly `size`
// bytes into the sink.
struct ByteSource {
    uint64_t size = 0;
    std::function<void(ByteSink&)> write;
};

ByteSource sourceOf(const FileData& data);
// The whole content in memory (small files: executables, tests).
std::vector<uint8_t> materialise(const FileData& data);

// A read-only, seekable stream over a FileData, producing the pseudo-random
// part as it is read (the movie packs are written from these).
class FileDataStream : public Stream {
public:
    explicit FileDataStream(FileData data) : data_(std::move(data)) {}
    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override { return data_.size(); }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }

private:
    FileData data_;
    uint64_t position_ = 0;
    bool open_ = true;
};

// The MD5 digest of a file's content as 32 lower-case hex digits.
std::string md5Hex(const FileData& data);

}  // namespace quorvex::mkgame
