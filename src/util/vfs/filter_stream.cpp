/*
 * Passes reads and writes to a source stream, running decode after each read and encode before
 * each write. The position is the source's own, so moving either stream moves both.
 */
#include "util/vfs/filter_stream.h"

#include <cstring>

#include "util/error.h"

namespace quorvex {

FilterStream::FilterStream(StreamPtr source) : source_(std::move(source)) {
    if (!source_) throw Error("Filter over no stream");
}

size_t FilterStream::read(void* buffer, size_t count) {
    if (!open_) throw Error("Stream is closed");
    // Taken before the read, which moves the source on.
    uint64_t at = source_->position();
    size_t n = source_->read(buffer, count);
    decode(static_cast<uint8_t*>(buffer), n, at);
    return n;
}

size_t FilterStream::write(const void* buffer, size_t count) {
    if (!open_) throw Error("Stream is closed");
    uint64_t at = source_->position();
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    encode(copy.data(), copy.size(), at);
    // After a short write the caller passes the rest again, and it is encoded afresh at its own
    // position.
    return source_->write(copy.data(), copy.size());
}

void FilterStream::decode(uint8_t*, size_t, uint64_t) {}
void FilterStream::encode(uint8_t*, size_t, uint64_t) {}

void FilterStream::close() {
    if (!open_) return;
    open_ = false;
    source_->close();
}

}  // namespace quorvex
