// Streams over an in-memory byte buffer.
#pragma once

#include "util/vfs/stream.h"

namespace quorvex {

// A growable buffer: writing past the end extends it; `size` is the highest
// position ever written. Seeking past the end clamps to the size.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> content) : bytes_(std::move(content)) {}

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override { return bytes_.size(); }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }

    // The bytes from 0 to `size`, exactly.
    std::span<const uint8_t> data() const { return bytes_; }
    std::vector<uint8_t>& buffer() { return bytes_; }

protected:
    uint64_t clampedTarget(int64_t offset, SeekOrigin origin) const;
    void requireOpen() const;

    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
    bool open_ = true;
};

// A memory stream that may be positioned past its end (the gap reads as
// zeros once a write extends it) and whose `close` releases the buffer.
class PatchedMemoryStream : public MemoryStream {
public:
    PatchedMemoryStream() = default;
    explicit PatchedMemoryStream(std::vector<uint8_t> content) : MemoryStream(std::move(content)) {}

    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    void close() override;
};

}  // namespace quorvex
