#include "util/iso.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/error.h"
#include "util/vfs/directory.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

namespace {

using ull = unsigned long long;

// The both-endian 32-bit fields: little-endian in bytes 0-3, big-endian in 4-7.
uint32_t loadBothEndian(const uint8_t* field) { return loadU32(field); }

void storeBothEndian(uint8_t* field, uint32_t value) {
    storeU32(field, value);
    for (int i = 0; i < 4; ++i) field[4 + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

Error damaged(const std::string& problem) { return Error("Damaged disc image: " + problem); }

// The path of a directory from the image's root, built only for messages:
// directories keep no path of their own.
std::string pathOf(const FileContainer& directory) {
    std::string path;
    for (const FileContainer* node = &directory; node && !dynamic_cast<const Iso*>(node); node = node->parent)
        path = "/" + node->name + path;
    return path.empty() ? "/" : path;
}

// A file identifier ends in ";" and a version number ("NAME.EXT;1"); the
// entry is named without it. Directory identifiers carry none.
std::string withoutVersion(const std::string& identifier) {
    size_t semicolon = identifier.rfind(';');
    if (semicolon == std::string::npos || semicolon + 1 == identifier.size()) return identifier;
    for (size_t i = semicolon + 1; i < identifier.size(); ++i) {
        if (identifier[i] < '0' || identifier[i] > '9') return identifier;
    }
    return identifier.substr(0, semicolon);
}

// The records of a directory itself and of its parent.
bool isNameless(const std::string& identifier) {
    return identifier.empty() || identifier[0] == '\0' || identifier[0] == '\1';
}

Error cantWrite(const std::string& name, uint64_t sourceSize, uint64_t windowSize) {
    return Error(strprintf("'%s': Can't write (%lld -> %lld) without removing limits (%lld)", name.c_str(),
                           static_cast<long long>(sourceSize), static_cast<long long>(windowSize),
                           static_cast<long long>(sourceSize) - static_cast<long long>(windowSize)));
}

constexpr uint64_t kMaxRecordedSize = std::numeric_limits<uint32_t>::max();

Error tooLargeForRecord(const std::string& name, uint64_t size) {
    return Error(strprintf("'%s': %llu bytes are more than a directory record can hold (%llu)", name.c_str(),
                           static_cast<ull>(size), static_cast<ull>(kMaxRecordedSize)));
}

uint64_t sectorsFor(uint64_t bytes) { return (bytes + kIsoSectorSize - 1) / kIsoSectorSize; }

StreamPtr openHostImage(const std::filesystem::path& path, bool readOnly) {
    if (readOnly) return std::make_shared<BufferedFileStream>(path, FileMode::Read, 8192);
    try {
        return std::make_shared<FileStream>(path, FileMode::ReadWrite);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) + " (for write)");
    }
}

uint32_t loadBigEndian32(const uint8_t* field) {
    return uint32_t{field[0]} << 24 | uint32_t{field[1]} << 16 | uint32_t{field[2]} << 8 | field[3];
}

// Whether a member of a repacking's source can be copied: a host entry
// must be a regular file (a directory cannot be read, and a FIFO would
// block the repacking until someone writes to it), and every member must
// open for reading.
bool isReadableFile(FileContainer& node) {
    if (auto* host = dynamic_cast<Directory*>(&node)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(host->path), error)) return false;
    }
    try {
        const bool wasOpen = node.isOpen();
        node.open(FileMode::Read);
        if (!wasOpen) node.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Reads exactly `count` bytes at `offset`; how many arrived otherwise.
size_t readAt(Stream& stream, uint64_t offset, uint8_t* buffer, size_t count) {
    stream.setPosition(offset);
    return stream.readUpTo(buffer, count);
}

}  // namespace

IsoDirectoryRecord IsoDirectoryRecord::fromBytes(const uint8_t* bytes) {
    IsoDirectoryRecord record;
    std::memcpy(&record, bytes, kSize);
    return record;
}

void IsoDirectoryRecord::toBytes(uint8_t* bytes) const { std::memcpy(bytes, this, kSize); }

uint32_t IsoDirectoryRecord::extent() const { return loadBothEndian(Extent); }
void IsoDirectoryRecord::setExtent(uint32_t sector) { storeBothEndian(Extent, sector); }
uint32_t IsoDirectoryRecord::size() const { return loadBothEndian(Size); }
void IsoDirectoryRecord::setSize(uint32_t bytes) { storeBothEndian(Size, bytes); }

IsoEntry::IsoEntry(std::string entryName, const IsoDirectoryRecord& entryRecord, StreamPtr window, Iso* owner)
    : FileContainer(std::move(entryName)), record(entryRecord), recordWindow(std::move(window)), iso(owner) {}

uint64_t IsoEntry::overwrite(Stream& source, bool bounded) {
    if (!recordWindow) throw Error(strprintf("'%s': this record has no place in the image", name.c_str()));
    uint64_t sourceSize = source.size();
    uint64_t windowSize = bounded ? record.size() : iso->room(*this);
    // Refused before a byte is written, so a failed replacement leaves both
    // the sectors and the record as they were.
    if (sourceSize > windowSize) throw cantWrite(name, sourceSize, windowSize);
    if (sourceSize > kMaxRecordedSize) throw tooLargeForRecord(name, sourceSize);
    StreamPtr window = bounded ? iso->openExtent(record, true)
                               : std::make_shared<SliceStreamNoClose>(iso->image, record.offset(),
                                                                      record.offset() + windowSize);
    uint64_t written = 0;
    try {
        copyStream(*window, source, true);
        written = window->position();
    } catch (const std::exception&) {
        throw cantWrite(name, sourceSize, windowSize);
    }
    record.setSize(static_cast<uint32_t>(written));
    writeRecord();
    return written;
}

void IsoEntry::writeRecord() {
    if (!recordWindow) throw Error(strprintf("'%s': this record has no place in the image", name.c_str()));
    uint8_t bytes[IsoDirectoryRecord::kSize];
    record.toBytes(bytes);
    recordWindow->setPosition(0);
    recordWindow->writeExact(bytes, sizeof bytes);
}

StreamPtr IsoFile::realopen(FileMode) {
    try {
        return iso->openExtent(record, true);
    } catch (const Error& error) {
        throw Error("'" + name + "': " + error.what());
    }
}

Iso::Iso(const std::filesystem::path& path, bool readOnly) : Iso(openHostImage(path, readOnly)) {}

Iso::Iso(StreamPtr stream) : IsoDirectory("/", IsoDirectoryRecord{}, nullptr, this) {
    if (!stream) throw Error("Disc image without a stream");
    uint8_t magic[4];
    cvm_ = readAt(*stream, 0, magic, sizeof magic) == sizeof magic && std::memcmp(magic, "CVMH", 4) == 0;
    // A plain window: closing the image of a CVM container closes the
    // stream it was opened on.
    image = cvm_ ? std::make_shared<WindowStream>(stream, kCvmHeaderSize) : stream;
    readTree();
}

void Iso::readTree() {
    uint8_t bytes[kIsoSectorSize];
    if (readAt(*image, kIsoDescriptorOffset, bytes, sizeof bytes) != sizeof bytes)
        throw Error(strprintf("Not a disc image: no volume descriptor at byte %llu (the image has %llu bytes)",
                              static_cast<ull>(kIsoDescriptorOffset), static_cast<ull>(image->size())));
    std::memcpy(&descriptor, bytes, sizeof descriptor);
    // Whatever else the image holds, without this descriptor it is not an
    // ISO 9660 image, and its "records" would be read from arbitrary bytes.
    if (descriptor.Type != kIsoPrimaryDescriptorType || std::memcmp(descriptor.Identifier, "CD001", 5) != 0)
        throw Error(
            strprintf("Not a disc image: the volume descriptor at byte %llu is not an ISO 9660 primary "
                      "volume descriptor",
                      static_cast<ull>(kIsoDescriptorOffset)));
    record = descriptor.rootRecord();
    recordWindow = std::make_shared<SliceStreamNoClose>(
        image, kIsoDescriptorOffset + offsetof(IsoPrimaryDescriptor, RootDirectoryRecord),
        kIsoDescriptorOffset + offsetof(IsoPrimaryDescriptor, RootDirectoryRecord) + IsoDirectoryRecord::kSize);
    records_.push_back(this);
    noteVolumeDescriptors();

    // Directories are read from a work list rather than by recursion, so a
    // deeply nested (or maliciously chained) tree cannot exhaust the stack.
    // Children keep directory order whatever order directories are read in.
    std::vector<std::pair<IsoDirectory*, int>> pending{{this, 0}};
    while (!pending.empty()) {
        auto [directory, depth] = pending.back();
        pending.pop_back();
        if (depth > kIsoMaxDepth)
            throw damaged(strprintf("directory '%s' is nested deeper than %d levels", pathOf(*directory).c_str(),
                                    kIsoMaxDepth));
        size_t firstChild = directory->children().size();
        readDirectory(*directory);
        const auto& listed = directory->children();
        // Pushed in reverse so that the first subdirectory is read next.
        for (size_t i = listed.size(); i-- > firstChild;) {
            if (auto* sub = dynamic_cast<IsoDirectory*>(listed[i].get()); sub && !sub->name.empty())
                pending.emplace_back(sub, depth + 1);
        }
    }
}

void Iso::readDirectory(IsoDirectory& directory) {
    const uint64_t start = directory.record.offset();
    const uint64_t length = directory.record.size();
    const uint64_t end = start + length;
    const uint64_t imageSize = image->size();
    if (start > imageSize || length > imageSize - start)
        throw damaged(strprintf("directory '%s' (sector %u, %llu bytes) lies beyond the end of the image (%llu bytes)",
                                pathOf(directory).c_str(), directory.record.extent(), static_cast<ull>(length),
                                static_cast<ull>(imageSize)));
    if (length == 0) return;
    // Every record becomes a node of several times its size in memory, so
    // the records an image may hold are bounded: far more than any disc
    // needs, far less than a damaged size field could claim.
    if (length > kIsoMaxDirectoryBytes - directoryBytes_)
        throw damaged(
            strprintf("directory '%s' (%llu bytes) brings the image's directories to more than the %llu "
                      "bytes of records a disc image can sensibly hold",
                      pathOf(directory).c_str(), static_cast<ull>(length), static_cast<ull>(kIsoMaxDirectoryBytes)));
    directoryBytes_ += length;

    // A directory whose data overlaps one already read would be read twice:
    // a record pointing back at its own directory or an ancestor would loop
    // for ever, and one pointing at another directory would repeat it.
    auto after = directoryExtents_.upper_bound(start);
    auto overlapping = directoryExtents_.end();
    if (after != directoryExtents_.begin() && std::prev(after)->second.end > start) overlapping = std::prev(after);
    else if (after != directoryExtents_.end() && after->first < end) overlapping = after;
    if (overlapping != directoryExtents_.end()) {
        const DirectoryExtent& other = overlapping->second;
        bool ancestor = false;
        for (FileContainer* up = directory.parent; up && !ancestor; up = up->parent) ancestor = up == other.directory;
        if (ancestor)
            throw damaged(strprintf("directory '%s' (sector %u) contains itself or one of its ancestors ('%s')",
                                    pathOf(directory).c_str(), directory.record.extent(), pathOf(*other.directory).c_str()));
        throw damaged(strprintf("directory '%s' (sector %u) overlaps directory '%s'", pathOf(directory).c_str(),
                                directory.record.extent(), pathOf(*other.directory).c_str()));
    }
    directoryExtents_.emplace(start, DirectoryExtent{end, &directory});
    structuresEnd_ = std::max(structuresEnd_, end);

    uint8_t sector[kIsoSectorSize];
    for (uint64_t sectorStart = start; sectorStart < end; sectorStart += kIsoSectorSize) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kIsoSectorSize, end - sectorStart));
        if (readAt(*image, sectorStart, sector, count) != count)
            throw damaged(strprintf("directory '%s' can't be read at byte %llu", pathOf(directory).c_str(),
                                    static_cast<ull>(sectorStart)));
        size_t at = 0;
        // A record never crosses a sector boundary: a Length of 0 means the
        // rest of this sector is unused, and the listing goes on in the next.
        while (at < count && sector[at] != 0) {
            const uint64_t position = sectorStart + at;
            const size_t recordLength = sector[at];
            if (recordLength < IsoDirectoryRecord::kSize)
                throw damaged(strprintf("the record at byte %llu of directory '%s' is %zu bytes long, shorter "
                                        "than the 33 bytes of its fixed part",
                                        static_cast<ull>(position), pathOf(directory).c_str(), recordLength));
            if (at + recordLength > kIsoSectorSize)
                throw damaged(strprintf("the record at byte %llu of directory '%s' runs past its sector",
                                        static_cast<ull>(position), pathOf(directory).c_str()));
            if (at + recordLength > count)
                throw damaged(strprintf("the record at byte %llu of directory '%s' runs past the directory's end",
                                        static_cast<ull>(position), pathOf(directory).c_str()));
            IsoDirectoryRecord entryRecord = IsoDirectoryRecord::fromBytes(sector + at);
            if (entryRecord.NameLength > recordLength - IsoDirectoryRecord::kSize)
                throw damaged(strprintf("the name of the record at byte %llu of directory '%s' runs past its record",
                                        static_cast<ull>(position), pathOf(directory).c_str()));
            std::string identifier(reinterpret_cast<const char*>(sector + at + IsoDirectoryRecord::kSize),
                                   entryRecord.NameLength);

            std::shared_ptr<IsoEntry> entry;
            if (isNameless(identifier)) {
                entry = std::make_shared<IsoEntry>(std::string{}, entryRecord, nullptr, this);
            } else {
                auto window = std::make_shared<SliceStreamNoClose>(image, position, position + IsoDirectoryRecord::kSize);
                if (entryRecord.isDirectory())
                    entry = std::make_shared<IsoDirectory>(identifier, entryRecord, window, this);
                else
                    entry = std::make_shared<IsoFile>(withoutVersion(identifier), entryRecord, window, this);
            }
            records_.push_back(entry.get());
            directory.add(entry);
            at += recordLength;
        }
        // Only zeros may follow: a record whose length byte was lost would
        // otherwise take every record after it in the sector with it, and
        // the files they name would vanish from the listing (and from any
        // container repacked from it).
        if (at < count && std::any_of(sector + at, sector + count, [](uint8_t b) { return b != 0; }))
            throw damaged(
                strprintf("directory '%s', sector %llu: the record at byte %llu has a length of 0, but "
                          "records follow it in the sector",
                          pathOf(directory).c_str(), static_cast<ull>(sectorStart / kIsoSectorSize),
                          static_cast<ull>(sectorStart + at)));
    }
}

void Iso::noteVolumeDescriptors() {
    // The descriptor set runs from sector 16 to its terminator. Primary and
    // supplementary descriptors each name path tables and a root directory
    // of their own; only the primary tree is read, but none of them may be
    // overwritten.
    const uint64_t imageSize = image->size();
    uint8_t bytes[kIsoSectorSize];
    for (uint64_t sector = 16; sector < 16 + kIsoMaxDescriptors; ++sector) {
        const uint64_t at = sector * kIsoSectorSize;
        if (readAt(*image, at, bytes, sizeof bytes) != sizeof bytes || std::memcmp(bytes + 1, "CD001", 5) != 0) break;
        structuresEnd_ = std::max(structuresEnd_, at + kIsoSectorSize);
        if (bytes[0] == kIsoTerminatorType) break;
        if (bytes[0] != kIsoPrimaryDescriptorType && bytes[0] != kIsoSupplementaryDescriptorType) continue;
        IsoPrimaryDescriptor volume;
        std::memcpy(&volume, bytes, sizeof volume);
        const uint64_t tableSize = loadU32(volume.PathTableSize);
        const uint32_t tables[] = {loadU32(volume.TypeLPathTable), loadU32(volume.OptionalTypeLPathTable),
                                   loadBigEndian32(volume.TypeMPathTable),
                                   loadBigEndian32(volume.OptionalTypeMPathTable)};
        for (uint32_t table : tables) {
            const uint64_t first = uint64_t{table} * kIsoSectorSize;
            // A table that the image cannot hold is not there to protect.
            if (table != 0 && tableSize != 0 && first < imageSize)
                structuresEnd_ = std::max(structuresEnd_, std::min(first + tableSize, imageSize));
        }
        const IsoDirectoryRecord root = volume.rootRecord();
        if (root.offset() < imageSize)
            structuresEnd_ = std::max(structuresEnd_, std::min(root.offset() + root.size(), imageSize));
    }
}

StreamPtr Iso::openExtent(const IsoDirectoryRecord& extentRecord, bool bounded) {
    const uint64_t start = extentRecord.offset();
    const uint64_t length = extentRecord.size();
    if (bounded && length == 0) return std::make_shared<SliceStreamNoClose>(image, start, start);
    const uint64_t imageSize = image->size();
    if (start > imageSize || (bounded && length > imageSize - start))
        throw damaged(strprintf("the data at sector %u (%llu bytes) lies beyond the end of the image (%llu bytes)",
                                extentRecord.extent(), static_cast<ull>(length), static_cast<ull>(imageSize)));
    if (!bounded) return std::make_shared<SliceStreamNoClose>(image, start);
    return std::make_shared<SliceStreamNoClose>(image, start, start + length);
}

uint64_t Iso::room(const IsoEntry& entry) {
    const uint64_t start = entry.record.offset();
    const uint64_t imageSize = image->size();
    if (start > imageSize)
        throw damaged(strprintf("'%s' starts at sector %u, beyond the end of the image (%llu bytes)",
                                entry.name.c_str(), entry.record.extent(), static_cast<ull>(imageSize)));
    uint64_t limit = imageSize;
    for (const IsoEntry* other : records_) {
        if (other == &entry) continue;
        const uint64_t offset = other->record.offset();
        if (offset > start && offset < limit) limit = offset;
    }
    return limit - start;
}

RegenerateResult Iso::regenerate(FileContainer& source, const RegenerateProgress& progress) {
    // Everything is checked before the first byte moves: a repacking that
    // stopped half-way for a missing file would leave the old sectors of
    // the files after it inside the new layout.
    std::vector<IsoEntry*> entries(children().size(), nullptr);
    std::vector<std::string> missing;
    std::vector<std::string> unreadable;
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < children().size(); ++i) {
        auto* entry = dynamic_cast<IsoEntry*>(children()[i].get());
        if (!entry || entry->name.empty()) continue;
        if (!dynamic_cast<IsoFile*>(entry))
            throw Error(strprintf("Can't repack the image: its top level holds the directory '%s'",
                                  entry->name.c_str()));
        entries[i] = entry;
        // An empty file has no sectors: mastering tools record it anywhere,
        // sector 0 included.
        if (entry->record.size() != 0) next = std::min<uint64_t>(next, entry->record.extent());
        // An image's name must not steer the resolution in the source.
        ContainerPtr node;
        if (entry->name != "." && entry->name != ".." && entry->name.find('/') == std::string::npos) {
            try {
                node = source.get(entry->name);
                if (!node->exists("")) node.reset();
            } catch (const Error&) {
                node.reset();
            }
        }
        if (!node)
            missing.push_back(entry->name);
        else if (!isReadableFile(*node))
            unreadable.push_back(entry->name);
    }
    if (!missing.empty())
        throw Error(
            strprintf("Can't repack the image: '%s' lacks %s", source.name.c_str(), quotedList(missing).c_str()));
    if (!unreadable.empty())
        throw Error(strprintf("Can't repack the image: '%s' has no readable regular file for %s", source.name.c_str(),
                              quotedList(unreadable).c_str()));
    // Without a file that has data the layout starts right after the
    // image's own structures; a file recorded inside them is damage that
    // the repacking would spread over the descriptors or the directories.
    const uint64_t firstFree = sectorsFor(structuresEnd_);
    if (next == std::numeric_limits<uint64_t>::max()) next = firstFree;
    if (next < firstFree)
        throw damaged(
            strprintf("the top-level files start at sector %llu, inside the image's own structures "
                      "(volume descriptors, path tables, directories), which end at sector %llu; the "
                      "image is not repacked",
                      static_cast<ull>(next), static_cast<ull>(firstFree)));

    RegenerateResult result;
    const int count = static_cast<int>(children().size());
    const uint64_t imageSize = image->size();
    for (size_t i = 0; i < entries.size(); ++i) {
        IsoEntry* entry = entries[i];
        if (!entry) continue;
        const uint64_t at = next * kIsoSectorSize;
        RegenerateStep step{entry->name, static_cast<int>(i), count, at, imageSize, false};
        if (progress) progress(step);
        ContainerPtr node;
        try {
            if (next > std::numeric_limits<uint32_t>::max())
                throw Error(strprintf("'%s' would start beyond sector 4294967295", entry->name.c_str()));
            entry->record.setExtent(static_cast<uint32_t>(next));
            node = source.get(entry->name);
            StreamPtr content = node->open(FileMode::Read);
            const uint64_t length = content->size();
            if (length > kMaxRecordedSize) throw tooLargeForRecord(entry->name, length);
            // The image keeps its length: a file that would run past its end fails.
            if (at > imageSize || length > imageSize - at)
                throw Error(strprintf("'%s' does not fit the image", entry->name.c_str()));
            entry->record.setSize(static_cast<uint32_t>(length));
            SliceStreamNoClose window(image, at, at + length);
            copyStream(window, *content, true);
            node->close();
            next += sectorsFor(length);
        } catch (const std::exception& error) {
            if (node) {
                try {
                    node->close();
                } catch (const std::exception&) {
                    // The copy has already failed; that is what gets reported.
                }
            }
            entry->record.setSize(0);
            result.failures.push_back({entry->name, error.what()});
            step.failed = true;
            if (progress) progress(step);
        }
        entry->writeRecord();
    }
    return result;
}

}  // namespace quorvex
