/*
 * Turns reads and writes at a window-relative position into parent transfers at low_ + position_.
 * Both go through transfer, which gets the clipped count from allowed and advances position_ by
 * what the parent really moved, so a short transfer leaves the window at the right byte. A seek
 * changes position_ alone and does not touch the parent. Once close has cleared open_, transfers
 * and seeks throw.
 */
#include "util/vfs/window_stream.h"

#include "util/error.h"

namespace quorvex {

WindowStream::WindowStream(StreamPtr parent, uint64_t low, std::optional<uint64_t> high)
    : parent_(std::move(parent)), low_(low), high_(high) {
    if (!parent_) throw Error("Window over no stream");
    if (high_ && *high_ < low_)
        throw Error(strprintf("Window [%llu, %llu) is inverted", static_cast<unsigned long long>(low_),
                              static_cast<unsigned long long>(*high_)));
}

size_t WindowStream::allowed(size_t count) const {
    if (!high_) return count;
    uint64_t length = *high_ - low_;
    // Must come before the subtraction below, which is unsigned and would wrap for a position past
    // the end. With low 100, high 150 and position 45, a request for 20 gives 5.
    if (position_ >= length) return 0;
    return static_cast<size_t>(std::min<uint64_t>(count, length - position_));
}

template <typename Transfer>
size_t WindowStream::transfer(size_t count, Transfer move) {
    if (!open_) throw Error("Stream is closed");
    size_t n = allowed(count);
    if (n == 0) return 0;
    uint64_t remembered = parent_->position();
    size_t moved = 0;
    try {
        parent_->setPosition(low_ + position_);
        moved = move(n);
    } catch (...) {
        // position_ has not moved yet, so a retry starts at the same byte.
        parent_->setPosition(remembered);
        throw;
    }
    parent_->setPosition(remembered);
    position_ += moved;
    return moved;
}

size_t WindowStream::read(void* buffer, size_t count) {
    return transfer(count, [&](size_t n) { return parent_->read(buffer, n); });
}

size_t WindowStream::write(const void* buffer, size_t count) {
    return transfer(count, [&](size_t n) { return parent_->write(buffer, n); });
}

uint64_t WindowStream::size() {
    if (high_) return *high_ - low_;
    uint64_t parentSize = parent_->size();
    return parentSize > low_ ? parentSize - low_ : 0;
}

uint64_t WindowStream::seek(int64_t offset, SeekOrigin origin) {
    if (!open_) throw Error("Stream is closed");
    position_ = seekTarget(offset, origin, position_, [] { return "a window"; });
    return position_;
}

void WindowStream::flush() { parent_->flush(); }

void WindowStream::close() {
    if (!open_) return;
    open_ = false;
    parent_->close();
}

}  // namespace quorvex
