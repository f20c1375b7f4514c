// The duplication of the output image overlapped with the jobs that edit
// it. The output file is made at its full size at once, and a background
// copier fills it from the input image in large pieces, in order, while
// the jobs already read and write it through `OverlapImageStream`:
//   - a read of a piece not yet copied is served from the input image,
//     except for the sectors a job has written (the bytes are the same);
//   - a write marks its sectors written, and the copier never copies over
//     written sectors; a sector only partly written gets the rest of its
//     bytes from the input first;
//   - a piece is copied under its lock, which readers and writers of that
//     piece wait for.
//
// The copy survives the process being killed at any moment: a record in
// the work area names the source and the destination, the pieces copied so
// far and the sectors written into pieces not yet copied, and the next run
// resumes from it. The image seen through the stream is always the input
// with every write made so far, as if the copy had been made first. The
// record goes once the copy is complete.
//
// Threads: the copier runs on its own thread; one other thread at a time
// reads and writes through the stream and waits for the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/vfs/file_stream.h"

namespace quorvex {

class HostFileCopy;

// How fast the copier may go: asked before every piece. Without one the
// copier goes as fast as the host copies; tests hold it to see the image
// while pieces are not yet copied.
class CopyPace {
public:
    virtual ~CopyPace() = default;
    // Before piece `index` is copied, outside its lock: returns when the
    // piece may be copied; false stops the copy.
    virtual bool admit(uint64_t index) = 0;
    // With the lock of piece `index` held, before its bytes move.
    virtual void copying(uint64_t index) { (void)index; }
    // The copy is asked to stop: an `admit` waiting must return false.
    virtual void interrupt() = 0;
};

// The record of an unfinished copy in the work area: "copy-" and a digest
// of the destination's absolute path, in `workDirectory`.
std::filesystem::path copyRecordPath(const std::filesystem::path& workDirectory,
                                     const std::filesystem::path& destination);

class BackgroundCopy {
public:
    // The copy unit (64 MiB): the progress of the wait moves piece by piece.
    static constexpr uint64_t kPieceSize = 64ull * 1024 * 1024;
    static constexpr uint64_t kSectorSize = 2048;

    // Whether `record` holds an unfinished copy of `source` (as it is now)
    // into `destination` that can be resumed.
    static bool resumable(const std::filesystem::path& record, const std::filesystem::path& source,
                          const std::filesystem::path& destination);
    // Starts the copier. Fresh (`resume` false): writes the record, then
    // sizes the destination (opened by `host`) as the source. Resuming:
    // reads the record, which `resumable` accepted. `pieceSize` is a
    // multiple of the sector size.
    static std::shared_ptr<BackgroundCopy> start(std::unique_ptr<HostFileCopy> host,
                                                 const std::filesystem::path& source,
                                                 const std::filesystem::path& destination,
                                                 const std::filesystem::path& record, bool resume,
                                                 std::shared_ptr<CopyPace> pace = nullptr,
                                                 uint64_t pieceSize = kPieceSize);
    // Stops the copier (see stop).
    ~BackgroundCopy();
    BackgroundCopy(const BackgroundCopy&) = delete;
    BackgroundCopy& operator=(const BackgroundCopy&) = delete;

    // Asks the copier to stop after the piece it is copying and waits for
    // it. The record keeps what was copied, for the next run.
    void stop();
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // The copier's error, empty while there is none.
    std::string error() const;
    uint64_t size() const { return size_; }
    // Bytes of the source copied so far (whole pieces).
    uint64_t copiedBytes() const;
    // Waits until another piece is copied, the copy ends (finished, failed
    // or stopped) or `timeout` passes.
    void waitForProgress(std::chrono::milliseconds timeout);

    // The output image as the jobs see it, at `offset` of `output` (the
    // destination opened by the caller).
    size_t read(FileStream& output, uint64_t offset, void* buffer, size_t count);
    void write(FileStream& output, uint64_t offset, const void* buffer, size_t count);

private:
    BackgroundCopy() = default;
    void copyAll();
    void copyPiece(uint64_t piece);
    bool copiedPiece(uint64_t piece) const { return copied_[piece].load(std::memory_order_acquire); }
    bool written(uint64_t sector) const { return (writtenMap_[sector / 8] >> (sector % 8)) & 1; }
    uint64_t sectorEnd(uint64_t sector) const;
    // The bytes [offset, offset + count) of the input into the output.
    void fillFromInput(FileStream& output, uint64_t offset, uint64_t count);
    void readPart(FileStream& output, uint64_t piece, uint64_t offset, uint8_t* buffer, size_t count);
    void writePart(FileStream& output, uint64_t piece, uint64_t offset, const uint8_t* buffer, size_t count);
    void writeRecord();
    void readRecord();
    void saveCopiedPieces(uint64_t pieces);
    void saveWritten(uint64_t firstSector, uint64_t lastSector);

    std::unique_ptr<HostFileCopy> host_;
    std::filesystem::path source_, destination_, record_;
    std::shared_ptr<CopyPace> pace_;
    uint64_t size_ = 0;
    uint64_t pieceSize_ = kPieceSize;
    uint64_t pieces_ = 0;
    uint64_t sectors_ = 0;
    uint64_t firstPiece_ = 0;  // where this run's copier starts

    // One lock per piece: held while the piece is copied, and by readers
    // and writers of a piece not yet copied.
    std::unique_ptr<std::mutex[]> pieceLocks_;
    std::unique_ptr<std::atomic<bool>[]> copied_;
    // One bit per sector written into a piece not yet copied; a piece's
    // bits change under its lock (pieces are whole bytes of the map).
    std::vector<uint8_t> writtenMap_;

    // The input, for reads of pieces not yet copied (the reading thread).
    std::shared_ptr<FileStream> input_;
    // The record, once for the copier's count and once for the writers'
    // map, each used by one thread.
    std::shared_ptr<FileStream> recordCount_, recordMap_;
    uint64_t countOffset_ = 0, mapOffset_ = 0;

    mutable std::mutex stateLock_;
    std::condition_variable progress_;
    uint64_t copiedPieces_ = 0;
    std::string error_;
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The output image file seen through a background copy (see above). Closing
// it stops the copier.
class OverlapImageStream : public Stream {
public:
    OverlapImageStream(std::shared_ptr<FileStream> file, std::shared_ptr<BackgroundCopy> copy);
    ~OverlapImageStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    uint64_t position() override { return position_; }
    uint64_t size() override { return file_->size(); }
    bool isOpen() const override { return file_->isOpen(); }
    void flush() override { file_->flush(); }
    void close() override;

    const std::shared_ptr<BackgroundCopy>& copy() const { return copy_; }

private:
    std::shared_ptr<FileStream> file_;
    std::shared_ptr<BackgroundCopy> copy_;
    uint64_t position_ = 0;
};

}  // namespace quorvex
