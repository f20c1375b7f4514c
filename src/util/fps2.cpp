/*
 * Loads the member table of an FPS2 archive into entries and rebuilds the archive as one byte
 * buffer. The constructor checks the header and the table, then hands each entry to add, which
 * ties it to the archive's source stream. Opening a member gives a window on that shared stream,
 * so loading copies no member data. rawBuffer opens the members in order, lays their contents out
 * again and writes new records, so offsets from the old table don't carry over.
 */
#include "util/fps2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "util/error.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

namespace {

// Stops at the first zero byte or at the end of the array, which therefore needs no terminator;
// kindName keeps zero bytes.
std::string typeText(const Fps2Entry::Type& type) {
    const auto* begin = reinterpret_cast<const char*>(type.data());
    return std::string(begin, strnlen(begin, type.size()));
}

// Rounds up to a multiple of kAlignment: 0 stays 0, 1 becomes kAlignment, and kAlignment stays as
// it is.
uint64_t alignUp(uint64_t value) {
    return (value + Fps2Archive::kAlignment - 1) / Fps2Archive::kAlignment * Fps2Archive::kAlignment;
}

[[noreturn]] void tooLarge(uint64_t needed) {
    throw Error(strprintf("FPS2 archive too large to rebuild: %llu bytes, at most %llu are supported",
                          static_cast<unsigned long long>(needed),
                          static_cast<unsigned long long>(Fps2Archive::kMaxSize)));
}

}  // namespace

Fps2Entry::Fps2Entry(const Type& type, uint8_t unk, uint32_t start, uint32_t length, uint32_t index)
    : FileContainer(typeText(type)), start(start), length(length), type(type), unk(unk), index(index) {}

std::string Fps2Entry::kindName() const { return std::string(reinterpret_cast<const char*>(type.data()), type.size()); }

StreamPtr Fps2Entry::realopen(FileMode) {
    if (!source_) throw Error(strprintf("FPS2 member %u belongs to no archive", index));
    // The end is summed in 64 bits, so a large start plus length can't wrap.
    return std::make_shared<SliceStreamNoClose>(source_, start, uint64_t{start} + length);
}

Fps2Archive::Fps2Archive(StreamPtr stream) : Fps2Entry(Type{}, 0, 0, 0, 0) {
    name = "archive";
    if (!stream) throw Error("FPS2 archive without a stream");
    // Must be set before the first add, which passes it on to the entries.
    source_ = std::move(stream);
    const uint64_t fileSize = source_->size();

    uint8_t header[kHeaderSize] = {};
    source_->setPosition(0);
    size_t got = source_->readUpTo(header, kHeaderSize);
    // A file under four bytes fails here as a wrong magic; one that has the magic but not the full
    // header gets the next error.
    if (got < 4 || std::memcmp(header, "FPS2", 4) != 0) {
        std::string text(reinterpret_cast<const char*>(header), std::min<size_t>(got, 4));
        throw Error(strprintf("This file isn't a FPS2 one magic: '%s'", text.c_str()));
    }
    if (got < kHeaderSize)
        throw Error(strprintf("FPS2 header cut short: the file holds %llu bytes, the header needs %u",
                              static_cast<unsigned long long>(fileSize), kHeaderSize));
    std::memcpy(magic.data(), header, 4);
    count = loadU32(header + 4);

    // Everything the table claims is checked against the file before any of
    // it is believed, so a damaged file fails here with its reason instead
    // of allocating for a made-up count or reading members past its end.
    const uint64_t tableEnd = kHeaderSize + uint64_t{kRecordSize} * count;
    // The table end is computed in 64 bits, so a huge count can't wrap round and pass. A table
    // ending exactly at the file's end is accepted.
    if (tableEnd > fileSize)
        throw Error(strprintf("FPS2 member table outside the file: %u records, file of %llu bytes", count,
                              static_cast<unsigned long long>(fileSize)));
    // Reads on from where the header read left the stream.
    std::vector<uint8_t> table = source_->readBytes(static_cast<size_t>(tableEnd - kHeaderSize));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = table.data() + size_t{i} * kRecordSize;
        Type recordType{record[8], record[9], record[10]};
        // Record layout, which rawBuffer writes back the same way: offset at 0, length at 4, type
        // at 8 to 10, `unk` at 11.
        auto entry = std::make_shared<Fps2Entry>(recordType, record[11], loadU32(record), loadU32(record + 4), i);
        // In 32 bits, start 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass; here it is
        // 0x100000010.
        if (uint64_t{entry->start} + entry->length > fileSize)
            throw Error(strprintf("FPS2 member %u ('%s') outside the file: %u bytes at offset %u, file of %llu bytes",
                                  i, entry->name.c_str(), entry->length, entry->start,
                                  static_cast<unsigned long long>(fileSize)));
        add(std::move(entry));
    }
}

void Fps2Archive::add(ContainerPtr child) {
    auto entry = std::dynamic_pointer_cast<Fps2Entry>(child);
    if (!entry) throw Error(strprintf("An FPS2 archive holds only FPS2 members, not '%s'", child->name.c_str()));
    entry->archive = this;
    entry->source_ = source_;
    // Taken before the child joins the list, so the first entry gets 0.
    entry->index = static_cast<uint32_t>(childList_.size());
    FileContainer::add(std::move(child));
}

StreamPtr Fps2Archive::realopen(FileMode) { return std::make_shared<SliceStreamNoClose>(source_, 0); }

std::vector<uint8_t> Fps2Archive::rawBuffer() {
    const std::vector<ContainerPtr>& members = children();
    if (members.size() > std::numeric_limits<uint32_t>::max()) tooLarge(members.size());
    const auto memberCount = static_cast<uint32_t>(members.size());
    // `p` is the next free offset; contents start after the table.
    uint64_t p = kHeaderSize + uint64_t{kRecordSize} * memberCount;
    if (p > kMaxSize) tooLarge(alignUp(p));

    // Grown as members are placed, never beyond kMaxSize; whatever is not
    // written stays zero.
    std::vector<uint8_t> out(static_cast<size_t>(p), 0);
    std::memcpy(out.data(), "FPS2", 4);
    storeU32(out.data() + 4, memberCount);
    for (uint32_t i = 0; i < memberCount; ++i) {
        // The cast relies on add refusing anything that is not an Fps2Entry.
        auto& entry = static_cast<Fps2Entry&>(*members[i]);
        uint32_t at = 0;
        uint32_t written = 0;
        // An empty member keeps its record, with offset and length 0, so the members after it keep
        // their indexes.
        if (!entry.empty()) {
            // Only a member opened here is closed again; one the caller had open stays open.
            const bool wasOpen = entry.isOpen();
            StreamPtr content = entry.open(FileMode::ReadWrite);
            p = alignUp(p);
            const uint64_t contentSize = content->size();
            // Testing contentSize alone first keeps the sum from wrapping.
            if (contentSize > kMaxSize || p + contentSize > kMaxSize) tooLarge(alignUp(p + contentSize));
            out.resize(static_cast<size_t>(p + contentSize), 0);
            // The whole content from its first byte, wherever a replacement
            // stream was left positioned; its position is put back after.
            const uint64_t remembered = content->position();
            content->setPosition(0);
            content->readExact(out.data() + p, static_cast<size_t>(contentSize));
            content->setPosition(remembered);
            if (!wasOpen) entry.close();
            at = static_cast<uint32_t>(p);
            written = static_cast<uint32_t>(contentSize);
            p += contentSize;
        }
        // Computed after the resize, which may move the buffer and leave an earlier pointer
        // dangling.
        uint8_t* record = out.data() + kHeaderSize + size_t{kRecordSize} * i;
        storeU32(record, at);
        storeU32(record + 4, written);
        std::memcpy(record + 8, entry.type.data(), entry.type.size());
        record[11] = entry.unk;
    }
    // Pads the end with zeros to the alignment, even when there are no members.
    out.resize(static_cast<size_t>(alignUp(p)), 0);
    return out;
}

}  // namespace quorvex
