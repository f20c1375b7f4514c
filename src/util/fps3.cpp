/*
 * Parses an FPS3 archive into member objects and serialises them into a new one. The constructor
 * checks the header and table against the stream's size, then passes each record through `add`,
 * which gives the member the shared source stream that its `realopen` needs. Member bytes are not
 * read at that point, only when a member is opened. `copyTo` opens the members in list order and
 * computes count, offsets and lengths afresh from what it writes.
 */
#include "util/fps3.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "util/error.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

namespace {

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

std::string fieldText(const Fps3Entry::NameField& field) {
    // `strnlen` stops at the field's end, because a name that fills all 32 bytes has no NUL.
    const auto* begin = reinterpret_cast<const char*>(field.data());
    return std::string(begin, strnlen(begin, field.size()));
}

// Rebuild arithmetic runs in 64 bits and is narrowed here, so an oversized value throws instead of
// wrapping into a plausible wrong offset.
uint32_t checkedU32(uint64_t value, const char* what) {
    if (value > kMaxU32)
        throw Error(
            strprintf("FPS3 rebuild: %s %llu does not fit in 32 bits", what, static_cast<unsigned long long>(value)));
    return static_cast<uint32_t>(value);
}

}  // namespace

// The raw field is kept beside the text name so that bytes after the first NUL survive a rebuild.
Fps3Entry::Fps3Entry(const NameField& field, uint32_t start, uint32_t length)
    : FileContainer(fieldText(field)), start(start), length(length), nameField(field) {}

Fps3Entry::Fps3Entry(const std::string& memberName) : FileContainer(memberName) {
    // Exactly 32 bytes is allowed and leaves no terminator; a shorter name is padded by the zeros
    // `nameField` starts with.
    if (memberName.size() > kNameSize)
        throw Error(strprintf("FPS3 member name longer than %zu bytes: '%s'", kNameSize, memberName.c_str()));
    std::copy(memberName.begin(), memberName.end(), nameField.begin());
}

StreamPtr Fps3Entry::realopen(FileMode) {
    if (!source_) throw Error(strprintf("FPS3 member '%s' belongs to no archive", name.c_str()));
    return std::make_shared<SliceStreamNoClose>(source_, start, uint64_t{start} + length);
}

Fps3Archive::Fps3Archive(StreamPtr stream) : Fps3Entry(std::string("archive")) {
    if (!stream) throw Error("FPS3 archive without a stream");
    // Must be set before the first `add`, which copies it into the member.
    source_ = std::move(stream);
    const uint64_t fileSize = source_->size();

    uint8_t header[kHeaderSize] = {};
    source_->setPosition(0);
    size_t got = source_->readUpTo(header, kHeaderSize);
    // The length test comes first, so fewer than four bytes also count as a wrong magic; a good
    // magic with a short header gets its own message below.
    if (got < 4 || std::memcmp(header, "FPS3", 4) != 0) {
        std::string text(reinterpret_cast<const char*>(header), std::min<size_t>(got, 4));
        throw Error(strprintf("This file isn't a FPS3 one magic: '%s'", text.c_str()));
    }
    if (got < kHeaderSize)
        throw Error(strprintf("FPS3 header cut short: the file holds %llu bytes, the header needs %u",
                              static_cast<unsigned long long>(fileSize), kHeaderSize));
    std::memcpy(magic.data(), header, 4);
    count = loadU32(header + 4);
    starte = loadU32(header + 8);
    startd = loadU32(header + 12);
    unk0 = loadU32(header + 16);
    unk1 = loadU32(header + 20);
    unk2 = loadU32(header + 24);

    // Everything the table claims is checked against the file before any of
    // it is believed, so a damaged file fails here with its reason instead
    // of allocating for a made-up count or reading members past its end.
    const uint64_t tableEnd = uint64_t{starte} + uint64_t{kRecordSize} * count;
    // The sum is 64-bit because 40 times a large count would wrap in 32 bits and could pass the
    // check.
    if (tableEnd > fileSize)
        throw Error(strprintf("FPS3 member table outside the file: %u records at offset %u, file of %llu bytes", count,
                              starte, static_cast<unsigned long long>(fileSize)));
    source_->setPosition(starte);
    std::vector<uint8_t> table = source_->readBytes(static_cast<size_t>(tableEnd - starte));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = table.data() + size_t{i} * kRecordSize;
        NameField field;
        std::memcpy(field.data(), record + 8, kNameSize);
        auto entry = std::make_shared<Fps3Entry>(field, loadU32(record), loadU32(record + 4));
        // Ending exactly at the file's end is valid: in a 1000-byte file, offset 900 with length
        // 100 passes and length 101 fails.
        if (uint64_t{entry->start} + entry->length > fileSize)
            throw Error(strprintf("FPS3 member %u ('%s') outside the file: %u bytes at offset %u, file of %llu bytes",
                                  i, entry->name.c_str(), entry->length, entry->start,
                                  static_cast<unsigned long long>(fileSize)));
        add(std::move(entry));
    }
}

void Fps3Archive::add(ContainerPtr child) {
    auto entry = std::dynamic_pointer_cast<Fps3Entry>(child);
    if (!entry) throw Error(strprintf("An FPS3 archive holds only FPS3 members, not '%s'", child->name.c_str()));
    entry->archive = this;
    entry->source_ = source_;
    // Comes last because the call gives `child` away; `entry` still holds the member for the lines
    // above.
    FileContainer::add(std::move(child));
}

StreamPtr Fps3Archive::realopen(FileMode) { return std::make_shared<SliceStreamNoClose>(source_, 0); }

void Fps3Archive::copyTo(Stream& out) {
    const std::vector<ContainerPtr>& members = children();
    // Offsets are relative to this position, so the archive may begin anywhere in `out`.
    const uint64_t base = out.position();
    const uint32_t memberCount = checkedU32(members.size(), "member count");
    const uint64_t tableEnd = kHeaderSize + uint64_t{kRecordSize} * memberCount;
    // Rounds up to a multiple of 32: two members give 28 + 80 = 108, so data starts at 128.
    const uint32_t dataStart = checkedU32((tableEnd + 31) / 32 * 32, "data offset");

    uint8_t header[kHeaderSize];
    std::memcpy(header, "FPS3", 4);
    storeU32(header + 4, memberCount);
    storeU32(header + 8, kHeaderSize);
    storeU32(header + 12, dataStart);
    storeU32(header + 16, unk0);
    storeU32(header + 20, unk1);
    storeU32(header + 24, unk2);
    out.writeExact(header, kHeaderSize);
    // The table's place is zero-filled now and written once the data
    // offsets are known.
    std::vector<uint8_t> zeros(dataStart - kHeaderSize, 0);
    out.writeExact(zeros.data(), zeros.size());

    std::vector<uint8_t> table(size_t{kRecordSize} * memberCount, 0);
    for (uint32_t i = 0; i < memberCount; ++i) {
        // The unchecked cast relies on `add` refusing anything but an `Fps3Entry`.
        auto& entry = static_cast<Fps3Entry&>(*members[i]);
        // Only a member opened here is closed again; one that was already open stays open for its
        // user.
        const bool wasOpen = entry.isOpen();
        StreamPtr content = entry.open(FileMode::ReadWrite);
        content->setPosition(0);
        const uint64_t at = out.position() - base;
        copyStream(out, *content, true);
        // Measured from the output rather than taken from `length`, since a replacement can have
        // another size. With data starting at 128, members of 10 and 5 bytes are recorded at 128
        // and 138.
        const uint64_t written = out.position() - base - at;
        if (!wasOpen) entry.close();

        uint8_t* record = table.data() + size_t{i} * kRecordSize;
        storeU32(record, checkedU32(at, "member offset"));
        storeU32(record + 4, checkedU32(written, "member length"));
        // The record takes `nameField`, so changing only `name` does not rename the member in the
        // rebuilt archive.
        std::memcpy(record + 8, entry.nameField.data(), kNameSize);
    }
    const uint64_t end = out.position();
    // Going back needs a seekable `out`; the saved end is restored afterwards so that later writes
    // follow the data.
    out.setPosition(base + kHeaderSize);
    out.writeExact(table.data(), table.size());
    out.setPosition(end);
    out.flush();
}

}  // namespace quorvex
