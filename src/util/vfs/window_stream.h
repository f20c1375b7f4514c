// Views of a byte range of a parent stream. Every transfer sets the parent's
// position, moves the bytes and puts the parent's position back, so any
// number of windows over one parent can be used interleaved and a window
// never disturbs other readers of the parent.
#pragma once

#include <optional>

#include "util/vfs/stream.h"

namespace quorvex {

// [low, high) of the parent when bounded; [low, end of parent) otherwise.
// Position 0 of the window is byte `low` of the parent. Writing through an
// unbounded window past the parent's end extends the parent.
class WindowStream : public Stream {
public:
    WindowStream(StreamPtr parent, uint64_t low, std::optional<uint64_t> high = std::nullopt);

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override;
    bool isOpen() const override { return open_ && parent_ && parent_->isOpen(); }
    void flush() override;
    // A plain window closes its parent too.
    void close() override;

    uint64_t low() const { return low_; }
    bool bounded() const { return high_.has_value(); }
    const StreamPtr& parent() const { return parent_; }

protected:
    // How many of `count` bytes the window lets through at its position.
    size_t allowed(size_t count) const;
    template <typename Transfer>
    size_t transfer(size_t count, Transfer move);

    StreamPtr parent_;
    uint64_t low_;
    std::optional<uint64_t> high_;
    uint64_t position_ = 0;
    bool open_ = true;
};

// A window whose `close` leaves the parent open, so a view onto a disc
// image can be dropped while the image stays in use.
class SliceStreamNoClose : public WindowStream {
public:
    using WindowStream::WindowStream;
    void close() override { open_ = false; }
};

}  // namespace quorvex
