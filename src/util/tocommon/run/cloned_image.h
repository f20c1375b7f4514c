// The output image right after a whole-file clone of the input (a file
// system that shares extents). Until the run writes a page of it, its
// bytes are the input's; but the clone's pages are not in memory, so the
// file system reads a page from the disc before it merges a write that
// covers only part of it, once at each small file a job overwrites, and a
// read of the clone goes to the disc as well. Through this stream:
//   - a read of pages the run has not written comes from the input, whose
//     pages the checks and the jobs have mostly read already;
//   - a write that starts or ends inside a page the run has not written
//     brings the rest of that page from the input, so that the file system
//     gets whole pages.
// The file's bytes are the same as with plain writes: the clone holds the
// input's bytes wherever the run has not written.
//
// Threads: one thread at a time reads and writes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/vfs/file_stream.h"

namespace quorvex {

class ClonedImageStream : public Stream {
public:
    // The unit the file system merges writes in (the usual page and block).
    static constexpr uint64_t kPageSize = 4096;

    // `output`: the clone, read-write; `input`: the image it was cloned
    // from, read-only, of the same size.
    ClonedImageStream(std::shared_ptr<FileStream> output, std::shared_ptr<FileStream> input);

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override { return output_->size(); }
    bool isOpen() const override { return output_->isOpen(); }
    void flush() override { output_->flush(); }
    void close() override;

private:
    bool written(uint64_t page) const { return page < pages_ && ((written_[page / 8] >> (page % 8)) & 1); }
    void markWritten(uint64_t firstPage, uint64_t lastPage);
    // Exactly `count` bytes of the input at `offset`, else an error naming it.
    void readInput(uint64_t offset, uint8_t* buffer, size_t count);
    size_t readAt(FileStream& file, uint64_t offset, uint8_t* buffer, size_t count);
    void writeAt(uint64_t offset, const uint8_t* buffer, size_t count);

    std::shared_ptr<FileStream> output_, input_;
    uint64_t size_ = 0;             // of the input, when the clone was made
    uint64_t pages_ = 0;            // pages of size_
    std::vector<uint8_t> written_;  // one bit per page the run has written
    uint64_t position_ = 0;
};

}  // namespace quorvex
