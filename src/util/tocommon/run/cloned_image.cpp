/*
 * Presents an output file and the input it was cloned from as one image, taking each page from the
 * file that should supply it. A bitmap with one bit per input page decides: reads take marked
 * pages from the output and unmarked ones from the input, and writes go only to the output and
 * then mark their pages. The first write to a page is widened with input bytes to the page's
 * bounds, so a marked page can be read from the output alone. Past the input's size there is no
 * bitmap, and the output serves both reads and writes.
 */
#include "util/tocommon/run/cloned_image.h"

#include <algorithm>
#include <cstring>

#include "util/error.h"

namespace quorvex {

namespace {
using ull = unsigned long long;
}  // namespace

ClonedImageStream::ClonedImageStream(std::shared_ptr<FileStream> output, std::shared_ptr<FileStream> input)
    : output_(std::move(output)), input_(std::move(input)) {
    // The input's size is taken once here and fixes the bitmap's length. Both divisions round up,
    // so a partial last page gets a bit: 9 pages need 2 bytes.
    size_ = input_->size();
    pages_ = (size_ + kPageSize - 1) / kPageSize;
    written_.assign(static_cast<size_t>((pages_ + 7) / 8), 0);
}

void ClonedImageStream::markWritten(uint64_t firstPage, uint64_t lastPage) {
    // A write may run past the input's end, where pages have no bit, hence the second bound.
    for (uint64_t page = firstPage; page <= lastPage && page < pages_; ++page)
        written_[page / 8] = static_cast<uint8_t>(written_[page / 8] | (1u << (page % 8)));
}

size_t ClonedImageStream::readAt(FileStream& file, uint64_t offset, uint8_t* buffer, size_t count) {
    file.setPosition(offset);
    return file.readUpTo(buffer, count);
}

void ClonedImageStream::readInput(uint64_t offset, uint8_t* buffer, size_t count) {
    size_t got = readAt(*input_, offset, buffer, count);
    // The range asked for lies within the size taken at construction, so a short read means the
    // input has shrunk since.
    if (got != count)
        throw Error(strprintf("'%s' ended after %llu of %llu bytes while the output was made from it",
                              input_->path().string().c_str(), static_cast<ull>(offset + got),
                              static_cast<ull>(size_)));
}

void ClonedImageStream::writeAt(uint64_t offset, const uint8_t* buffer, size_t count) {
    output_->setPosition(offset);
    output_->writeExact(buffer, count);
}

size_t ClonedImageStream::read(void* buffer, size_t count) {
    if (!output_->isOpen()) throw Error(strprintf("File '%s' is closed", output_->path().string().c_str()));
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // Runs of pages alike: written ones from the clone, the rest from the
    // input; past the input's size, the clone as it is.
    while (done < count) {
        const uint64_t at = position_ + done;
        if (at >= size_) {
            done += readAt(*output_, at, bytes + done, count - done);
            break;
        }
        const bool fromOutput = written(at / kPageSize);
        uint64_t runEnd = (at / kPageSize + 1) * kPageSize;
        // Extends the run while the next page has the same source, so that neighbouring pages go
        // in one read.
        while (runEnd < position_ + count && runEnd < size_ && written(runEnd / kPageSize) == fromOutput)
            runEnd += kPageSize;
        const size_t part = static_cast<size_t>(std::min({runEnd, size_, position_ + count}) - at);
        if (fromOutput) {
            size_t got = readAt(*output_, at, bytes + done, part);
            done += got;
            // A short read from the output ends the call with the bytes obtained so far.
            if (got != part) break;
        } else {
            readInput(at, bytes + done, part);
            done += part;
        }
    }
    position_ += done;
    return done;
}

size_t ClonedImageStream::write(const void* buffer, size_t count) {
    if (!output_->isOpen()) throw Error(strprintf("File '%s' is closed", output_->path().string().c_str()));
    if (count == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const uint64_t start = position_, end = position_ + count;
    if (start >= size_) {
        writeAt(start, bytes, count);
        position_ = end;
        return count;
    }
    const uint64_t firstPage = start / kPageSize, lastPage = (end - 1) / kPageSize;
    // The input's bytes before the write in its first page and after it in
    // its last, where the run has not written those pages yet.
    const uint64_t headFrom = written(firstPage) ? start : std::min(firstPage * kPageSize, size_);
    // If pages were 4096 bytes, writing 100 bytes at 5000 into an unwritten page would give a head
    // of 904 and a tail of 3092, one full page. No tail is needed once the write reaches the
    // input's end.
    const uint64_t tailTo = written(lastPage) || end >= size_ ? end : std::min((lastPage + 1) * kPageSize, size_);
    const size_t head = static_cast<size_t>(start > headFrom ? start - headFrom : 0);
    const size_t tail = static_cast<size_t>(tailTo - end);
    if (head == 0 && tail == 0) {
        writeAt(start, bytes, count);
    } else if (firstPage == lastPage || count <= 4 * kPageSize) {
        // Small writes are joined with head and tail in memory and go out in a single write.
        std::vector<uint8_t> whole(head + count + tail);
        if (head) readInput(headFrom, whole.data(), head);
        std::memcpy(whole.data() + head, bytes, count);
        if (tail) readInput(end, whole.data() + head + count, tail);
        writeAt(start - head, whole.data(), whole.size());
    } else {
        // A large write: only its first and last pages are put together.
        const uint64_t firstEnd = (firstPage + 1) * kPageSize, lastStart = lastPage * kPageSize;
        uint8_t page[kPageSize];
        if (head) {
            readInput(headFrom, page, head);
            std::memcpy(page + head, bytes, static_cast<size_t>(firstEnd - start));
            writeAt(headFrom, page, static_cast<size_t>(firstEnd - headFrom));
        } else {
            writeAt(start, bytes, static_cast<size_t>(firstEnd - start));
        }
        writeAt(firstEnd, bytes + (firstEnd - start), static_cast<size_t>(lastStart - firstEnd));
        const size_t lastPart = static_cast<size_t>(end - lastStart);
        if (tail) {
            std::memcpy(page, bytes + (lastStart - start), lastPart);
            readInput(end, page + lastPart, tail);
            writeAt(lastStart, page, lastPart + tail);
        } else {
            writeAt(lastStart, bytes + (lastStart - start), lastPart);
        }
    }
    // Marked only after the writes succeed: if one throws, unmarked pages are still read from the
    // input.
    markWritten(firstPage, lastPage);
    position_ = end;
    return count;
}

uint64_t ClonedImageStream::seek(int64_t offset, SeekOrigin origin) {
    position_ = seekTarget(offset, origin, position_, [this] { return "'" + output_->path().string() + "'"; });
    return position_;
}

void ClonedImageStream::close() {
    output_->close();
    input_->close();
}

}  // namespace quorvex
