// Reads the fuzz bytes as the script jobs' translation files (dictionary,
// map and skit line files, a record-name file applied to both record
// files) and as a zone-animation file taking a picture and an animation
// cut from the same bytes: errors are fine, crashes and hangs are not. A
// record file and a zone file keep their length; a zone file changes only
// inside its two parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "jobs/field.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    try {
        MemoryStream stream(bytes);
        readSystemFile(stream);
    } catch (const Error&) {
    }
    {
        MemoryStream stream(bytes);
        for (const std::string& line : readMapLines(stream))
            if (!line.empty() &&
                ((blank(line.front()) && line.front() != '\n') || (blank(line.back()) && line.back() != '\n')))
                std::abort();
        MemoryStream again(bytes);
        readSkitLines(again);
    }
    for (const WorldMapRecordFile& file : {kWorldMapItems, kWorldMapLocations}) {
        MemoryStream records(std::vector<uint8_t>(size_t{file.recordSize} * file.records, 0xEE));
        MemoryStream translation(bytes);
        try {
            writeRecordNames(file, records, translation);
        } catch (const Error&) {
        }
        if (records.size() != size_t{file.recordSize} * file.records) std::abort();
    }

    if (size < 4) return 0;
    const size_t pictureSize = bytes[0] * 4u, animationSize = bytes[1] * 4u;
    std::vector<uint8_t> zone(bytes.begin() + 2, bytes.end());
    std::vector<uint8_t> picture(pictureSize, 0xA5), animation(animationSize, 0x5A);
    try {
        std::vector<uint8_t> patched = patchZoneAnimation(zone, picture, animation, "npc/FUZZ.npc");
        if (patched.size() != zone.size()) std::abort();
        const uint32_t pictureAt = loadU32(zone.data() + kZoneImagePointer);
        const uint32_t animationAt = loadU32(zone.data() + kZoneAnimationPointer);
        for (size_t i = 0; i < zone.size(); ++i) {
            const bool inPicture = i >= pictureAt && i < pictureAt + pictureSize;
            const bool inAnimation = i >= animationAt && i < animationAt + animationSize;
            if (!inPicture && !inAnimation && patched[i] != zone[i]) std::abort();
        }
    } catch (const Error&) {
    }
    return 0;
}
