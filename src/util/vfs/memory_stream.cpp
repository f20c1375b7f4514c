/*
 * Serves reads and writes from a byte vector that grows when a write ends past its last byte. The
 * two classes differ in seeking past the end and in what close leaves behind.
 */
#include "util/vfs/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "util/error.h"

namespace quorvex {

void MemoryStream::requireOpen() const {
    if (!open_) throw Error("Stream is closed");
}

size_t MemoryStream::read(void* buffer, size_t count) {
    requireOpen();
    if (position_ >= bytes_.size()) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - position_));
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

size_t MemoryStream::write(const void* buffer, size_t count) {
    requireOpen();
    if (count == 0) return 0;
    uint64_t end = position_ + count;
    if (end > bytes_.size()) bytes_.resize(static_cast<size_t>(end));  // gap fills with zeros
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ = end;
    return count;
}

// A target before the start becomes 0 instead of an error: at position 10, an offset of -25 from
// the current place gives -15, hence 0.
uint64_t MemoryStream::clampedTarget(int64_t offset, SeekOrigin origin) const {
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = static_cast<int64_t>(position_);
    if (origin == SeekOrigin::End) base = static_cast<int64_t>(bytes_.size());
    int64_t target = base + offset;
    return target < 0 ? 0 : static_cast<uint64_t>(target);
}

uint64_t MemoryStream::seek(int64_t offset, SeekOrigin origin) {
    requireOpen();
    // In a stream of 100 bytes a seek to 150 lands on 100, while one before the start still
    // throws.
    position_ =
        std::min<uint64_t>(seekTarget(offset, origin, position_, [] { return "a memory stream"; }), bytes_.size());
    return position_;
}

uint64_t PatchedMemoryStream::seek(int64_t offset, SeekOrigin origin) {
    requireOpen();
    position_ = clampedTarget(offset, origin);
    return position_;
}

void PatchedMemoryStream::close() {
    open_ = false;
    // Swapping with an empty vector gives the storage up; clear() would keep the capacity.
    std::vector<uint8_t>().swap(bytes_);
    position_ = 0;
}

}  // namespace quorvex
