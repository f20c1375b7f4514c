/*
 * Lays out an image in two passes. The directory records are first built with zero positions,
 * because their lengths decide how many sectors the directory takes and so where the files begin;
 * the real extents and sizes are filled in afterwards. writeFlatDisc nests this: each container is
 * a flat image behind a CVM header, and these become the files of an outer flat image.
 */
#include "support/flat_image.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/iso_builder.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex::test {

namespace {

constexpr uint64_t kSector = 2048;

// Rounds up, so 1 byte takes one sector and 0 bytes take none.
uint64_t sectorsFor(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

}  // namespace

std::vector<uint8_t> flatIsoImage(const std::vector<FlatFile>& files) {
    std::vector<std::vector<uint8_t>> records;
    // In ISO 9660 the identifiers 0 and 1 stand for the directory itself and its parent. With a
    // single directory both point to sector 18.
    records.push_back(isoRecord(0, 0, true, std::string(1, '\0')));
    records.push_back(isoRecord(0, 0, true, std::string(1, '\1')));
    for (const FlatFile& f : files) records.push_back(isoRecord(0, 0, false, f.identifier));
    // Records never cross a sector.
    std::vector<size_t> placeOf;
    size_t at = 0;
    for (const auto& r : records) {
        // A record that would cross the boundary moves to the next sector: 60 bytes at 2000 would
        // end at 2060, so they go to 2048.
        if (at % kSector + r.size() > kSector) at = (at / kSector + 1) * kSector;
        placeOf.push_back(at);
        at += r.size();
    }
    const uint32_t directorySize = static_cast<uint32_t>(sectorsFor(at) * kSector);
    // A directory of 3000 bytes takes sectors 18 and 19, and the first file starts at 20.
    uint64_t next = 18 + sectorsFor(at);
    std::vector<uint64_t> extents;
    for (const FlatFile& f : files) {
        extents.push_back(next);
        // Data and room are rounded separately: 3000 bytes with a room of 1 take 2 + 1 sectors. An
        // empty file without room shares its extent with the next file.
        next += sectorsFor(f.bytes.size()) + sectorsFor(f.roomAfter);
    }
    std::vector<uint8_t> image = blankIsoImage(static_cast<uint32_t>(next), 18, directorySize);
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<uint8_t> record = records[i];
        if (i < 2) {
            putBothEndian(record, 2, 18);
            putBothEndian(record, 10, directorySize);
        } else {
            const FlatFile& f = files[i - 2];
            putBothEndian(record, 2, static_cast<uint32_t>(extents[i - 2]));
            // Only the record carries the claimed size; the layout above uses the real one.
            putBothEndian(record, 10, static_cast<uint32_t>(f.recordedSize ? f.recordedSize : f.bytes.size()));
        }
        std::copy(record.begin(), record.end(), image.begin() + static_cast<std::ptrdiff_t>(18 * kSector + placeOf[i]));
    }
    for (size_t i = 0; i < files.size(); ++i)
        std::copy(files[i].bytes.begin(), files[i].bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(extents[i] * kSector));
    return image;
}

void writeFlatDisc(const std::filesystem::path& out, const std::map<std::string, std::vector<FlatFile>>& mounts,
                   uint64_t eventSize) {
    std::vector<FlatFile> disc;
    disc.push_back({"SLUS_213.86;1", std::vector<uint8_t>(4096, 0x7F)});
    FlatFile event;
    for (const OrrathelMount& mount : orrathelMounts) {
        // A mount without files still gets its container, around an empty directory.
        auto found = mounts.find(mount.name);
        FlatFile cvm{std::string(mount.file) + ";1",
                     withCvmHeader(flatIsoImage(found == mounts.end() ? std::vector<FlatFile>{} : found->second))};
        // The enlarged event container is held back until the loop ends, since any file placed
        // after it would lie inside the range it claims.
        if (eventSize && std::string(mount.name) == "ev") {
            if (eventSize < cvm.bytes.size()) throw std::invalid_argument("event container larger than its claim");
            cvm.recordedSize = eventSize;
            event = std::move(cvm);
            continue;
        }
        disc.push_back(std::move(cvm));
    }
    // Copied rather than moved, because the size of its bytes is needed again below.
    if (eventSize) disc.push_back(event);
    std::vector<uint8_t> image = flatIsoImage(disc);
    {
        // The inner block closes the stream, so all data is written before the file is resized.
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!file) throw std::runtime_error("can't write " + out.string());
    }
    if (eventSize) {
        // The event container is the last extent: the file reaches to its claimed end.
        const uint64_t start = image.size() - sectorsFor(event.bytes.size()) * kSector;
        // If the event container starts at byte 12,288 and claims 800,032,768 bytes, the file
        // grows to 800,045,056. The maximum keeps it from being cut below the written image.
        std::filesystem::resize_file(out, std::max<uint64_t>(image.size(), start + eventSize));
    }
}

}  // namespace quorvex::test
