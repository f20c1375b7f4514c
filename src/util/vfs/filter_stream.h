// A stream stacked on a source stream: transfers go through to the source,
// and a subclass may transform the bytes on their way. Seeking, position
// and size are the source's, so a transform must depend only on the byte's
// position (or on nothing).
#pragma once

#include "util/vfs/stream.h"

namespace quorvex {

class FilterStream : public Stream {
public:
    explicit FilterStream(StreamPtr source);

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override { return source_->seek(offset, origin); }
    uint64_t position() override { return source_->position(); }
    uint64_t size() override { return source_->size(); }
    bool eof() override { return source_->eof(); }
    bool isOpen() const override { return open_ && source_->isOpen(); }
    void flush() override { source_->flush(); }
    // Closes the source too.
    void close() override;

    const StreamPtr& source() const { return source_; }

protected:
    // Called on the bytes just read; `position` is the source position of
    // bytes[0]. The base filter leaves them as they are.
    virtual void decode(uint8_t* bytes, size_t count, uint64_t position);
    // Called on a copy of the bytes about to be written at `position`.
    virtual void encode(uint8_t* bytes, size_t count, uint64_t position);

private:
    StreamPtr source_;
    bool open_ = true;
};

}  // namespace quorvex
