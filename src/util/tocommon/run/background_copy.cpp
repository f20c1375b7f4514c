/*
 * Copies a source image to its destination on a thread of its own while the destination is already
 * being read and written. The image is split into pieces, each with a lock and a copied flag, and
 * into sectors, each with a bit that says new data was written there. The copy skips marked
 * sectors; reads take them from the output and the others from the source. A record file keeps the
 * piece count and the sector bits, so an interrupted copy can go on later, and it is removed once
 * the copy is complete. `OverlapImageStream` puts a stream with its own position on top.
 */
#include "util/tocommon/run/background_copy.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "util/error.h"
#include "util/tocommon/run/host_copy.h"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

using ull = unsigned long long;

constexpr const char* kRecordTitle = "quorvex output copy";
// 20 digits hold the largest 64-bit value, and the fixed width lets the count be rewritten without
// moving the map behind it.
constexpr size_t kCountDigits = 20;

// The record stores this form of the paths and `resumable` compares it as text, so both sides must
// go through here. A path that can't be made absolute is used as given.
fs::path absolutePath(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal();
}

// The source as it is now: a copy recorded from another state of it can't
// be resumed.
struct SourceState {
    uint64_t size = 0;
    // Raw ticks of the file clock, good for comparing for equality and not meant as a date.
    long long modified = 0;
};

std::optional<SourceState> sourceState(const fs::path& source) {
    std::error_code error;
    SourceState state;
    state.size = fs::file_size(source, error);
    if (error) return std::nullopt;
    auto time = fs::last_write_time(source, error);
    if (error) return std::nullopt;
    state.modified = static_cast<long long>(time.time_since_epoch().count());
    return state;
}

// The record's fields, as written by writeRecord:
//   quorvex output copy
//   source: PATH
//   source size: BYTES
//   source modified: TICKS
//   destination: PATH
//   piece: BYTES
//   copied pieces: COUNT (20 digits, rewritten in place)
//   written sectors:
// then one bit per sector of the source, sector 0 in the lowest bit.
struct RecordFields {
    std::string source, destination;
    SourceState state;
    uint64_t piece = 0;
    uint64_t copiedPieces = 0;
    // Offset in the record file of the first digit of the count; `mapOffset` is that of the first
    // map byte.
    uint64_t countOffset = 0;
    uint64_t mapOffset = 0;
    std::vector<uint8_t> map;
};

// `parseRecord` expects these labels in this exact order, so the two must change together.
// `countOffset` receives the place of the zeros that `saveCopiedPieces` overwrites later.
std::string headerOf(const fs::path& source, const SourceState& state, const fs::path& destination, uint64_t piece,
                     uint64_t* countOffset) {
    std::string header = std::string(kRecordTitle) + "\n";
    header += "source: " + source.string() + "\n";
    header += "source size: " + std::to_string(state.size) + "\n";
    header += "source modified: " + std::to_string(state.modified) + "\n";
    header += "destination: " + destination.string() + "\n";
    header += "piece: " + std::to_string(piece) + "\n";
    header += "copied pieces: ";
    *countOffset = header.size();
    header += std::string(kCountDigits, '0') + "\n";
    header += "written sectors:\n";
    return header;
}

// Rounds up: a partly filled last sector counts as a whole one, and 0 bytes give 0 sectors.
uint64_t sectorsOf(uint64_t bytes) { return (bytes + BackgroundCopy::kSectorSize - 1) / BackgroundCopy::kSectorSize; }

// Accepts plain digits alone; an empty text, a sign or a space gives nothing.
std::optional<uint64_t> number(const std::string& text) {
    if (text.empty() || text.size() > kCountDigits) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The record's fields, or nothing when it is missing or not one of ours.
std::optional<RecordFields> parseRecord(const fs::path& record) {
    std::error_code error;
    if (!fs::is_regular_file(record, error)) return std::nullopt;
    std::vector<uint8_t> bytes;
    try {
        FileStream file(record, FileMode::Read);
        // The whole file is read at once because binary map bytes follow the text lines.
        bytes.resize(static_cast<size_t>(file.size()));
        file.readExact(bytes.data(), bytes.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    RecordFields fields;
    size_t at = 0;
    // Takes the line at `at` if it starts with `label`, and gives the rest as `value`. `at` moves
    // past the line break on success alone.
    auto line = [&](const std::string& label, std::string& value) {
        size_t end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n') - bytes.begin();
        if (end >= bytes.size()) return false;
        std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (text.compare(0, label.size(), label) != 0) return false;
        value = text.substr(label.size());
        at = end + 1;
        return true;
    };
    std::string title, size, modified, piece, copied, mapLabel;
    // The title is passed as the label, so anything left over on that line means a different file.
    if (!line(kRecordTitle, title) || !title.empty()) return std::nullopt;
    if (!line("source: ", fields.source) || !line("source size: ", size) || !line("source modified: ", modified) ||
        !line("destination: ", fields.destination) || !line("piece: ", piece))
        return std::nullopt;
    // Worked out before the count line is read, while `at` still stands at the start of that line.
    fields.countOffset = at + std::strlen("copied pieces: ");
    if (!line("copied pieces: ", copied) || !line("written sectors:", mapLabel) || !mapLabel.empty())
        return std::nullopt;
    auto sizeValue = number(size), pieceValue = number(piece), copiedValue = number(copied);
    if (!sizeValue || !pieceValue || !copiedValue || modified.empty()) return std::nullopt;
    try {
        // Parsed as a signed number, since ticks before the clock's epoch are negative and
        // `number` would refuse the minus sign.
        fields.state.modified = std::stoll(modified);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    fields.state.size = *sizeValue;
    fields.piece = *pieceValue;
    fields.copiedPieces = *copiedValue;
    // Pieces must begin on a map byte boundary. The map is changed under the lock of one piece, so
    // a byte shared by two pieces could be changed by one thread while another reads it.
    if (fields.piece == 0 || fields.piece % (8 * BackgroundCopy::kSectorSize) != 0) return std::nullopt;
    // The count can't exceed the number of pieces, with a partial last piece counted as one.
    if (fields.copiedPieces > (fields.state.size + fields.piece - 1) / fields.piece) return std::nullopt;
    fields.mapOffset = at;
    // What is left must be exactly the map, one bit per sector rounded up to bytes: 17 sectors
    // need 3 bytes. A cut-off record fails here.
    if (bytes.size() - at != (sectorsOf(fields.state.size) + 7) / 8) return std::nullopt;
    fields.map.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return fields;
}

// Setting the position and reading are two steps, so a stream used here must not be shared by
// threads without a common lock.
size_t readAt(FileStream& file, uint64_t offset, void* buffer, size_t count) {
    file.setPosition(offset);
    return file.readUpTo(buffer, count);
}

void writeAt(FileStream& file, uint64_t offset, const void* buffer, size_t count) {
    file.setPosition(offset);
    file.writeExact(buffer, count);
}

}  // namespace

fs::path copyRecordPath(const fs::path& workDirectory, const fs::path& destination) {
    // FNV-1a of the absolute path: one record per destination, so that an
    // unfinished copy of one image is never taken for another's.
    uint64_t hash = 14695981039346656037ull;
    // Read as unsigned so that bytes above 0x7F give the same hash whether or not char is signed.
    for (unsigned char c : absolutePath(destination).string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return workDirectory / strprintf("copy-%016llx.txt", static_cast<ull>(hash));
}

bool BackgroundCopy::resumable(const fs::path& record, const fs::path& source, const fs::path& destination) {
    std::optional<RecordFields> fields = parseRecord(record);
    if (!fields) return false;
    std::optional<SourceState> state = sourceState(source);
    // A source that changed in size or time would mix old and new pieces in one image.
    if (!state || state->size != fields->state.size || state->modified != fields->state.modified) return false;
    if (fields->source != absolutePath(source).string() || fields->destination != absolutePath(destination).string())
        return false;
    std::error_code error;
    // `start` gives the destination its full size right after writing the record. A different size
    // means that step wasn't reached or the file was replaced, so the copy has to begin anew.
    uint64_t destinationSize = fs::file_size(destination, error);
    return !error && destinationSize == state->size;
}

std::shared_ptr<BackgroundCopy> BackgroundCopy::start(std::unique_ptr<HostFileCopy> host, const fs::path& source,
                                                      const fs::path& destination, const fs::path& record, bool resume,
                                                      std::shared_ptr<CopyPace> pace, uint64_t pieceSize) {
    // The same rule that `parseRecord` applies, checked here before a record with such a piece
    // size could be written.
    if (pieceSize == 0 || pieceSize % (8 * kSectorSize) != 0)
        throw Error(
            strprintf("A copy piece of %llu bytes is not a whole number of map bytes", static_cast<ull>(pieceSize)));
    std::shared_ptr<BackgroundCopy> copy(new BackgroundCopy);
    copy->host_ = std::move(host);
    copy->source_ = source;
    copy->destination_ = destination;
    copy->record_ = record;
    copy->pace_ = std::move(pace);
    // Taken once; pieces, sectors and the ends of reads and writes all refer to this size.
    copy->size_ = copy->host_->sourceSize();
    copy->pieceSize_ = pieceSize;
    if (resume) {
        // Replaces `pieceSize_` with the recorded one, so the caller's piece size counts for a new
        // copy alone. The number of pieces below must therefore be worked out after this.
        copy->readRecord();
    } else {
        copy->writeRecord();
        // Only once the record says the copy is unfinished: a destination of
        // the full size without a record is taken for a finished copy.
        copy->host_->resizeDestination(copy->size_);
    }
    copy->pieces_ = (copy->size_ + copy->pieceSize_ - 1) / copy->pieceSize_;
    copy->sectors_ = sectorsOf(copy->size_);
    // The copy thread starts here and not at piece 0, leaving alone what an earlier run copied.
    copy->firstPiece_ = copy->copiedPieces_;
    copy->pieceLocks_ = std::make_unique<std::mutex[]>(copy->pieces_);
    copy->copied_ = std::make_unique<std::atomic<bool>[]>(copy->pieces_);
    // Copying goes in ascending order, so the count alone tells which pieces are done: with a
    // count of 3, pieces 0 to 2 are.
    for (uint64_t p = 0; p < copy->pieces_; ++p) copy->copied_[p] = p < copy->copiedPieces_;
    // Used by `read` and `write`, while the copy thread goes through `host_`. Piece locks don't
    // protect its position across pieces, so those calls must come from one thread at a time.
    copy->input_ = std::make_shared<FileStream>(source, FileMode::Read);
    // Two streams on the same record, because the copy thread rewrites the count while a caller
    // may be rewriting map bytes, and each needs its own position.
    copy->recordCount_ = std::make_shared<FileStream>(record, FileMode::ReadWrite);
    copy->recordMap_ = std::make_shared<FileStream>(record, FileMode::ReadWrite);
    // The thread gets a plain pointer: a shared one would keep the object alive, and its last
    // release could make the thread join itself in the destructor.
    BackgroundCopy* raw = copy.get();
    // Started last, since `copyAll` uses the fields set above without a lock.
    copy->thread_ = std::thread([raw] { raw->copyAll(); });
    return copy;
}

BackgroundCopy::~BackgroundCopy() { stop(); }

void BackgroundCopy::stop() {
    // Set before the interrupt, so that a thread coming out of `admit` finds it. The join then
    // waits for the piece in progress; a second call finds nothing left to join.
    stopping_ = true;
    if (pace_) pace_->interrupt();
    if (thread_.joinable()) thread_.join();
}

std::string BackgroundCopy::error() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return error_;
}

uint64_t BackgroundCopy::copiedBytes() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    // The last piece may be short: a source of 2.5 pieces has 3, and once all 3 are copied this
    // gives 2.5 pieces of bytes. Pieces from an earlier run are included.
    return std::min(copiedPieces_ * pieceSize_, size_);
}

void BackgroundCopy::waitForProgress(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(stateLock_);
    uint64_t seen = copiedPieces_;
    // Returns at a new piece, at the end of the copy or at the timeout, and at once if the copy
    // has already ended.
    progress_.wait_for(hold, timeout, [&] { return ended_ || copiedPieces_ != seen; });
}

void BackgroundCopy::copyAll() {
    try {
        for (uint64_t piece = firstPiece_; piece < pieces_; ++piece) {
            if (stopping_) break;
            if (pace_ && !pace_->admit(piece)) break;
            // Asked again because `stop` may have been called while `admit` ran.
            if (stopping_) break;
            copyPiece(piece);
            std::lock_guard<std::mutex> hold(stateLock_);
            // Changed under the lock for `copiedBytes` and `waitForProgress`; this thread is the
            // sole writer once it runs.
            copiedPieces_ = piece + 1;
            progress_.notify_all();
        }
        // A stop that comes after the last piece skips this block and leaves the record. The next
        // run then has no piece to copy and goes straight to finishing.
        if (!stopping_ && copiedPieces_ == pieces_) {
            host_->finish();
            // Killed before this, the next run finds every piece copied.
            std::error_code ignored;
            // Both streams are closed first, as Windows generally refuses to delete an open file.
            // With each piece marked copied, no write reaches `saveWritten` and `recordMap_` any
            // more.
            recordCount_.reset();
            recordMap_.reset();
            fs::remove(record_, ignored);
            // From here on `read` and `write` go straight to the output and skip pieces and
            // sectors.
            finished_.store(true, std::memory_order_release);
        }
    } catch (const std::exception& error) {
        std::lock_guard<std::mutex> hold(stateLock_);
        error_ = error.what();
        // `error()` reports success as an empty text, so a failure needs some words.
        if (error_.empty()) error_ = "The copy of the image failed";
    }
    std::lock_guard<std::mutex> hold(stateLock_);
    // Set after success, a stop and a failure alike, so that a waiter doesn't sleep on until its
    // timeout.
    ended_ = true;
    progress_.notify_all();
}

void BackgroundCopy::copyPiece(uint64_t piece) {
    // Held for the whole piece, so reads and writes in it wait, while those in other pieces go on.
    std::lock_guard<std::mutex> hold(pieceLocks_[piece]);
    if (pace_) pace_->copying(piece);
    const uint64_t begin = piece * pieceSize_, end = std::min(begin + pieceSize_, size_);
    uint64_t sector = begin / kSectorSize;
    const uint64_t lastSector = sectorsOf(end);
    while (sector < lastSector) {
        // A marked sector holds newer data than the source; copying it would undo that write.
        if (written(sector)) {
            ++sector;
            continue;
        }
        // Joins neighbouring unwritten sectors into one range. With sectors 0 to 7 and sector 3
        // written, ranges 0 to 2 and 4 to 7 are copied.
        uint64_t runEnd = sector;
        while (runEnd < lastSector && !written(runEnd)) ++runEnd;
        const uint64_t from = sector * kSectorSize, to = std::min(runEnd * kSectorSize, end);
        uint64_t moved = host_->copyRange(from, to - from);
        if (moved != to - from)
            throw Error(strprintf("'%s' ended after %llu of %llu bytes while it was copied", source_.string().c_str(),
                                  static_cast<ull>(from + moved), static_cast<ull>(size_)));
        sector = runEnd;
    }
    // The count must be saved before the flag is set. Once the flag is up, writes to this piece no
    // longer mark sectors; if the run were killed with the old count still on disk, the next one
    // would copy the piece again over those writes.
    saveCopiedPieces(piece + 1);
    copied_[piece].store(true, std::memory_order_release);
}

// The last sector ends with the image, which may be before a full sector.
uint64_t BackgroundCopy::sectorEnd(uint64_t sector) const { return std::min((sector + 1) * kSectorSize, size_); }

void BackgroundCopy::fillFromInput(FileStream& output, uint64_t offset, uint64_t count) {
    // Holds one sector, so `count` must not exceed that; `writePart` asks for less than a sector.
    uint8_t bytes[kSectorSize];
    size_t got = readAt(*input_, offset, bytes, static_cast<size_t>(count));
    if (got != count)
        throw Error(strprintf("'%s' ended after %llu of %llu bytes while it was copied", source_.string().c_str(),
                              static_cast<ull>(offset + got), static_cast<ull>(size_)));
    writeAt(output, offset, bytes, got);
}

size_t BackgroundCopy::read(FileStream& output, uint64_t offset, void* buffer, size_t count) {
    if (finished()) return readAt(output, offset, buffer, count);
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        // Past the end of the source there is nothing to copy, so whatever lies there was written
        // to the output directly.
        if (at >= size_) return done + readAt(output, at, bytes + done, count - done);
        const uint64_t piece = at / pieceSize_;
        // Cuts the request at the end of the piece and of the image, as each piece has its own
        // lock and state.
        const size_t part =
            static_cast<size_t>(std::min<uint64_t>(count - done, std::min((piece + 1) * pieceSize_, size_) - at));
        // Asked without the lock first: a flag that is up stays up, so finished pieces cost no
        // locking.
        if (copiedPiece(piece)) {
            size_t got = readAt(output, at, bytes + done, part);
            if (got != part) return done + got;
        } else {
            std::lock_guard<std::mutex> hold(pieceLocks_[piece]);
            // Asked again under the lock, because the copy may have finished this piece while the
            // call waited.
            if (copiedPiece(piece)) {
                size_t got = readAt(output, at, bytes + done, part);
                if (got != part) return done + got;
            } else {
                readPart(output, piece, at, bytes + done, part);
            }
        }
        done += part;
    }
    return done;
}

// The caller must hold the lock of the piece, so that no sector changes sides between the test and
// the read.
void BackgroundCopy::readPart(FileStream& output, uint64_t, uint64_t offset, uint8_t* buffer, size_t count) {
    // Runs of sectors alike: written ones from the output, the rest from
    // the input.
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        const bool fromOutput = written(at / kSectorSize);
        uint64_t runEnd = sectorEnd(at / kSectorSize);
        // Extends the run while the next sector comes from the same file, so sectors alike are
        // read in one go.
        while (runEnd < offset + count && written(runEnd / kSectorSize) == fromOutput)
            runEnd = sectorEnd(runEnd / kSectorSize);
        const size_t part = static_cast<size_t>(std::min<uint64_t>(runEnd, offset + count) - at);
        size_t got = readAt(fromOutput ? output : *input_, at, buffer + done, part);
        // Throws where `read` would return fewer bytes: this part lies within the image size,
        // which both files are expected to have.
        if (got != part)
            throw Error(strprintf("'%s' ended after %llu of %llu bytes while it was copied",
                                  (fromOutput ? destination_ : source_).string().c_str(), static_cast<ull>(at + got),
                                  static_cast<ull>(size_)));
        done += part;
    }
}

void BackgroundCopy::write(FileStream& output, uint64_t offset, const void* buffer, size_t count) {
    if (finished()) return writeAt(output, offset, buffer, count);
    auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        // Bytes past the end of the source have no sector in the map and need no mark.
        if (at >= size_) return writeAt(output, at, bytes + done, count - done);
        const uint64_t piece = at / pieceSize_;
        const size_t part =
            static_cast<size_t>(std::min<uint64_t>(count - done, std::min((piece + 1) * pieceSize_, size_) - at));
        // The copy won't come back to a finished piece, so the sectors needn't be marked.
        if (copiedPiece(piece)) {
            writeAt(output, at, bytes + done, part);
        } else {
            std::lock_guard<std::mutex> hold(pieceLocks_[piece]);
            if (copiedPiece(piece))
                writeAt(output, at, bytes + done, part);
            else
                writePart(output, piece, at, bytes + done, part);
        }
        done += part;
    }
}

void BackgroundCopy::writePart(FileStream& output, uint64_t, uint64_t offset, const uint8_t* buffer, size_t count) {
    // Needs a `count` above 0, or `last` would fall before the start; the loop in `write` passes
    // at least one byte.
    const uint64_t first = offset / kSectorSize, last = (offset + count - 1) / kSectorSize;
    // A sector marked written is never copied: the bytes of it this write
    // leaves alone come from the input first.
    if (!written(first) && offset > first * kSectorSize)
        fillFromInput(output, first * kSectorSize, offset - first * kSectorSize);
    // A write inside a single sector may need both fills, the head above and the tail here. Both
    // come before the sector is marked, since the mark would make `written` true and skip the
    // second.
    if (!written(last) && offset + count < sectorEnd(last))
        fillFromInput(output, offset + count, sectorEnd(last) - (offset + count));
    writeAt(output, offset, buffer, count);
    // Recorded after the bytes: killed in between, the next run sees the
    // image as it was before this write.
    for (uint64_t sector = first; sector <= last; ++sector)
        writtenMap_[sector / 8] = static_cast<uint8_t>(writtenMap_[sector / 8] | (1u << (sector % 8)));
    // Still under the piece lock of the caller, so the saved bytes match the map in memory.
    saveWritten(first, last);
}

void BackgroundCopy::writeRecord() {
    std::optional<SourceState> state = sourceState(source_);
    if (!state) throw Error(strprintf("Can't read the size of '%s'", source_.string().c_str()));
    // The size given by the host copy wins over the one just read, so that the header agrees with
    // the map, which is built from `size_`.
    state->size = size_;
    std::string header = headerOf(absolutePath(source_), *state, absolutePath(destination_), pieceSize_, &countOffset_);
    mapOffset_ = header.size();
    writtenMap_.assign(static_cast<size_t>((sectorsOf(size_) + 7) / 8), 0);
    copiedPieces_ = 0;
    std::error_code ignored;
    fs::create_directories(record_.parent_path(), ignored);
    FileStream file(record_, FileMode::Create);
    file.writeText(header);
    file.writeExact(writtenMap_.data(), writtenMap_.size());
    // Closed before `start` opens the record twice more for the count and the map.
    file.close();
}

void BackgroundCopy::readRecord() {
    // Compares the size alone; source, time and destination are checked by `resumable`, which has
    // to be asked before resuming.
    std::optional<RecordFields> fields = parseRecord(record_);
    if (!fields || fields->state.size != size_)
        throw Error(strprintf("'%s' is not the record of this copy", record_.string().c_str()));
    pieceSize_ = fields->piece;
    copiedPieces_ = fields->copiedPieces;
    countOffset_ = fields->countOffset;
    mapOffset_ = fields->mapOffset;
    writtenMap_ = std::move(fields->map);
}

void BackgroundCopy::saveCopiedPieces(uint64_t pieces) {
    // Padded to the width of `kCountDigits`: 7 is written as nineteen zeros and a 7, which
    // overwrites the old count exactly.
    std::string count = strprintf("%020llu", static_cast<ull>(pieces));
    writeAt(*recordCount_, countOffset_, count.data(), count.size());
}

void BackgroundCopy::saveWritten(uint64_t firstSector, uint64_t lastSector) {
    // Whole map bytes are written, so the range is widened to them: sectors 10 to 17 lie in map
    // bytes 1 and 2, and 2 bytes are saved.
    const uint64_t first = firstSector / 8, last = lastSector / 8;
    writeAt(*recordMap_, mapOffset_ + first, writtenMap_.data() + first, static_cast<size_t>(last - first + 1));
}

OverlapImageStream::OverlapImageStream(std::shared_ptr<FileStream> file, std::shared_ptr<BackgroundCopy> copy)
    : file_(std::move(file)), copy_(std::move(copy)) {}

// Stops the copy even if something else still shares it. Unless the copy was complete, its record
// stays and it can be resumed.
OverlapImageStream::~OverlapImageStream() {
    if (copy_) copy_->stop();
}

size_t OverlapImageStream::read(void* buffer, size_t count) {
    if (!file_->isOpen()) throw Error(strprintf("File '%s' is closed", file_->path().string().c_str()));
    size_t n = copy_->read(*file_, position_, buffer, count);
    // Moves by the bytes actually read, so a short read at the end leaves the position there.
    position_ += n;
    return n;
}

size_t OverlapImageStream::write(const void* buffer, size_t count) {
    if (!file_->isOpen()) throw Error(strprintf("File '%s' is closed", file_->path().string().c_str()));
    if (count == 0) return 0;
    copy_->write(*file_, position_, buffer, count);
    // Reached after the whole write went through; an exception leaves the position where it was.
    position_ += count;
    return count;
}

uint64_t OverlapImageStream::seek(int64_t offset, SeekOrigin origin) {
    // Changes this object's position alone. The file's own position doesn't matter, since `readAt`
    // and `writeAt` set it for each access.
    position_ = seekTarget(offset, origin, position_, [this] { return "'" + file_->path().string() + "'"; });
    return position_;
}

void OverlapImageStream::close() {
    // Joins the copy thread first, so no further piece is copied once the file is closed.
    copy_->stop();
    file_->close();
}

}  // namespace quorvex
