#include "jobs/skits.h"

#include <cstring>

#include "jobs/script.h"
#include "util/error.h"
#include "util/fps3.h"
#include "util/sb7.h"
#include "util/tocommon/progress.h"
#include "util/tocommon/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

namespace {

// The room of the part starting at `offset` (within the file): up to the
// other part when that one starts at or after it inside the file, else up
// to the end of the file.
uint64_t roomOf(uint64_t offset, uint64_t other, uint64_t fileSize) {
    return (other >= offset && other <= fileSize ? other : fileSize) - offset;
}

void placePart(std::vector<uint8_t>& file, uint64_t offset, uint64_t other, const std::vector<uint8_t>& part,
               const char* what, const std::string& fileName) {
    if (offset > file.size())
        throw Error(strprintf("'%s': the %s offset %llu lies past the end of the file (%zu bytes)", fileName.c_str(),
                              what, static_cast<unsigned long long>(offset), file.size()));
    uint64_t room = roomOf(offset, other, file.size());
    if (part.size() > room)
        throw Error(strprintf("'%s': the translated %s (%zu bytes) is larger than the part it replaces (%llu bytes)",
                              fileName.c_str(), what, part.size(), static_cast<unsigned long long>(room)));
    if (!part.empty()) std::memcpy(file.data() + offset, part.data(), part.size());
}

}  // namespace

std::vector<uint8_t> patchZoneAnimation(std::vector<uint8_t> file, const std::vector<uint8_t>& picture,
                                        const std::vector<uint8_t>& animation, const std::string& fileName) {
    if (file.size() < kZoneAnimationPointer + 4)
        throw Error(strprintf("'%s' is too short for a zone animation (%zu bytes)", fileName.c_str(), file.size()));
    const uint64_t imageOffset = loadU32(file.data() + kZoneImagePointer);
    const uint64_t animationOffset = loadU32(file.data() + kZoneAnimationPointer);
    // Both parts are checked against the untranslated file before either is
    // placed, so a refused file is never half written.
    placePart(file, imageOffset, animationOffset, picture, "picture", fileName);
    placePart(file, animationOffset, imageOffset, animation, "animation", fileName);
    return file;
}

void translateZoneAnimation(const std::string& name) {
    const std::string path = strprintf("npc/%s.npc", name.c_str());
    ContainerPtr input = FS::input->get(path);
    std::vector<uint8_t> original = input->readAll();
    input->close();
    std::vector<uint8_t> patched =
        patchZoneAnimation(std::move(original), FS::readPatch(strprintf("tv/%s/tm2", name.c_str())),
                           FS::readPatch(strprintf("tv/%s/animation", name.c_str())), path);
    MemoryStream source(std::move(patched));
    FS::output->get(path)->overwrite(source, true);
}

void translateZoneAnimations() {
    ProgressScope stage("Traduciendo animaciones de zona (tv)", 0);
    const int count = static_cast<int>(zoneAnimationNames.size());
    for (int i = 0; i < count; ++i) {
        Progress::update(i, count);
        translateZoneAnimation(zoneAnimationNames[static_cast<size_t>(i)]);
    }
}

std::string skitName(int n) { return strprintf("CHT_%03d", n); }

std::vector<std::string> readSkitLines(Stream& stream) {
    std::vector<std::string> lines;
    while (!stream.eof()) lines.push_back(unescapeLineBreaks(stream.readLine()));
    return lines;
}

void translateSkit(int n) {
    const std::string name = skitName(n);
    const std::string path = "se/" + name + ".SKT";
    ContainerPtr input = FS::input->get(path);
    const uint64_t originalLength = input->size();

    if (FS::temp->get("se")->exists(name + ".SKT")) {
        // Staged by an earlier run. The output image may be another one than
        // that run's (or a fresh duplicate), so the staged skit still goes
        // into it; one that outgrew the original stays out, as it did then.
        StreamPtr staged = openWorkAreaFile(path);
        if (staged->size() <= originalLength) FS::output->get(path)->overwrite(*staged, true);
        staged->close();
        return;
    }

    auto archive = std::make_shared<Fps3Archive>(tocomp::decompressToMemory(*input->open(FileMode::Read)));
    input->close();
    ContainerPtr member = archive->get("CHTSC.SB7");
    SB7 script(member->toMemory());
    std::vector<std::string> lines =
        readSkitLines(*std::make_shared<MemoryStream>(FS::readPatch("skits2/" + name + ".SKT.txt")));
    for (size_t i = 0; i < script.tableStrings.size() && i < lines.size(); ++i) script.tableStrings[i].text = lines[i];
    member->setStream(script.toStream());

    std::vector<uint8_t> rebuilt = archive->readAll();
    StreamPtr staged = createWorkAreaFile(path);
    tocomp::writeCompressed(*staged, rebuilt);
    const uint64_t stagedLength = staged->size();
    staged->close();
    if (stagedLength > originalLength) {
        FileStream dump("sb7.dump", FileMode::Create);
        script.write(dump);
        dump.close();
        throw Error(strprintf("Skit file larger than original (%llu > %llu)",
                              static_cast<unsigned long long>(stagedLength),
                              static_cast<unsigned long long>(originalLength)));
    }
    staged = openWorkAreaFile(path);
    FS::output->get(path)->overwrite(*staged, true);
    staged->close();
}

void translateSkits() {
    ProgressScope stage("Traduciendo skits", kSkitCount);
    for (int n = 0; n < kSkitCount; ++n) {
        checkCancel();
        Progress::update(n);
        translateSkit(n);
    }
}

}  // namespace quorvex
