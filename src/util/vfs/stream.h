// The byte-stream contract every reader and writer of the system works
// against: host files, memory buffers, windows onto a region of a parent
// stream, and decoding filters stacked on those. Positions and sizes are
// unsigned 64-bit; typed values are little-endian.
//
// Streams are not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

enum class SeekOrigin { Start, Current, End };

enum class FileMode {
    Read,       // existing file, reading only
    ReadWrite,  // existing file, reading and writing, nothing truncated
    Create,     // created, or truncated to zero length; writing
};

class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    // Up to `count` bytes at the position; 0 at the end.
    virtual size_t read(void* buffer, size_t count) = 0;
    // Up to `count` bytes at the position; returns how many were written.
    virtual size_t write(const void* buffer, size_t count) = 0;
    virtual uint64_t seek(int64_t offset, SeekOrigin origin) = 0;
    virtual uint64_t position() = 0;
    virtual uint64_t size() = 0;
    virtual bool isOpen() const = 0;
    virtual void flush() {}
    virtual void close() = 0;

    void setPosition(uint64_t position) { seek(static_cast<int64_t>(position), SeekOrigin::Start); }
    virtual bool eof() { return position() >= size(); }

    size_t read(std::span<uint8_t> buffer) { return read(buffer.data(), buffer.size()); }
    size_t write(std::span<const uint8_t> buffer) { return write(buffer.data(), buffer.size()); }

    // Up to `count` bytes, fewer only at the end of the stream.
    size_t readUpTo(void* buffer, size_t count);
    // Exactly `count` bytes, or an error.
    void readExact(void* buffer, size_t count);
    void readExact(std::span<uint8_t> buffer) { readExact(buffer.data(), buffer.size()); }
    std::vector<uint8_t> readBytes(size_t count);
    void writeExact(const void* buffer, size_t count);
    void writeExact(std::span<const uint8_t> buffer) { writeExact(buffer.data(), buffer.size()); }

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    // A 32-bit length, then that many bytes (no terminator).
    std::string readPrefixedString();
    // The bytes up to the next LF, CR or CR LF, without the line end; at the
    // end of the stream, what remains.
    std::string readLine();

    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeU64(uint64_t value);
    void writeText(std::string_view text);

protected:
    // Where a seek by `offset` from `origin` lands for a stream at
    // `current` (its size is asked for only from the end). A place before
    // the start fails with "Seek before the start of " and `what()`, which
    // names the stream.
    template <typename What>
    uint64_t seekTarget(int64_t offset, SeekOrigin origin, uint64_t current, What&& what) {
        const int64_t base = origin == SeekOrigin::Start     ? 0
                             : origin == SeekOrigin::Current ? static_cast<int64_t>(current)
                                                             : static_cast<int64_t>(size());
        if (base + offset < 0) seekBeforeStart(what());
        return static_cast<uint64_t>(base + offset);
    }

private:
    [[noreturn]] static void seekBeforeStart(std::string_view what);
};

using StreamPtr = std::shared_ptr<Stream>;

// The system's only stream-to-stream copy, in 4 MiB blocks. With
// keepPosition the whole source is copied from its first byte and left where
// it was. The destination is left after the last byte and not flushed.
void copyStream(Stream& destination, Stream& source, bool keepPosition = true);

inline constexpr size_t kCopyBlockSize = 4 * 1024 * 1024;

// Little-endian helpers for byte buffers (formats parsed in memory).
inline uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void storeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace quorvex
