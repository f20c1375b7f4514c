// The script areas of the dump: the map scripts' line files, the skits'
// line files and the zone animations' parts, the world map's scripts,
// record names and picture, and the dictionary of instruction texts that
// the map and world-map jobs share.
#include <array>
#include <map>
#include <memory>
#include <set>

#include "dump.h"
#include "jobs/field.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "line_form.h"
#include "util/error.h"
#include "util/fps2.h"
#include "util/fps3.h"
#include "util/sb7.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocommon/run/workers.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::tool {

namespace {

// Instruction texts of every translated script, in order of first use.
std::vector<std::string> instructionTexts;
std::set<std::string> instructionTextSet;

void collectInstructionTexts(const SB7& script) {
    for (const PatchString& string : script.instructionStrings)
        if (!string.text.empty() && instructionTextSet.insert(string.text).second)
            instructionTexts.push_back(string.text);
}

std::unique_ptr<SB7> scriptOf(std::vector<uint8_t> bytes) {
    return std::make_unique<SB7>(std::make_shared<MemoryStream>(std::move(bytes)));
}

std::string lineFile(const SB7& script, LineEnds ends) {
    std::string file;
    for (const PatchString& string : script.tableStrings) file += lineForm(string.text, ends) + "\n";
    return file;
}

bool endsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void dumpMapScripts(DumpFolder& out) {
    const auto& files = FS::input->get("map")->children();
    ProgressScope stage("Dumping map scripts", static_cast<int>(files.size()));
    int k = 0;
    for (const ContainerPtr& file : files) {
        Progress::update(k++, 0, file->name);
        if (isExcludedMapFile(file->name) || !endsWith(file->name, ".PKB") || !file->isFile()) continue;
        const std::string name = file->name.substr(0, file->name.size() - 4);
        std::vector<uint8_t> data = gameDecompressed("map/" + file->name);
        auto archive = std::make_shared<Fps2Archive>(std::make_shared<MemoryStream>(std::move(data)));
        auto script = scriptOf(archive->get("sb7")->readAll());
        out.write("script2/" + name + ".txt", lineFile(*script, LineEnds::Stripped));
        collectInstructionTexts(*script);
    }
}

void dumpSkits(DumpFolder& out) {
    {
        // Each part runs from its offset up to the next part or the end of
        // the file: the most a translated part may take.
        ProgressScope stage("Dumping zone animations", static_cast<int>(zoneAnimationNames.size()));
        int i = 0;
        for (const char* name : zoneAnimationNames) {
            Progress::update(i++);
            const std::string path = strprintf("npc/%s.npc", name);
            std::vector<uint8_t> file = gameBytes(path);
            if (file.size() < 0x11C) throw Error(strprintf("%s: too short for its part offsets", path.c_str()));
            const uint64_t image = loadU32(file.data() + kZoneImagePointer);
            const uint64_t animation = loadU32(file.data() + kZoneAnimationPointer);
            auto part = [&](uint64_t start, uint64_t other, const char* what) {
                if (start > file.size())
                    throw Error(strprintf("%s: the %s offset lies past the end of the file", path.c_str(), what));
                uint64_t end = other > start ? std::min<uint64_t>(other, file.size()) : file.size();
                return std::span<const uint8_t>(file.data() + start, end - start);
            };
            out.write(strprintf("tv/%s/tm2", name), part(image, animation, "image"));
            out.write(strprintf("tv/%s/animation", name), part(animation, image, "animation"));
        }
    }
    // Each skit rebuilt from its line file and compressed as the skit job
    // does it (on the workers): one that would not fit its room on the
    // disc even in English is left out, and the job leaves it as it is.
    struct Skit {
        std::string name;
        std::string lines;
        uint64_t room = 0;
        std::vector<uint8_t> packed;
        std::string failure;
    };
    std::vector<Skit> skits(kSkitCount);
    {
        ProgressScope stage("Dumping skits", kSkitCount);
        BackgroundWork workers;
        for (int n = 0; n < kSkitCount; ++n) {
            Progress::update(n);
            Skit& skit = skits[static_cast<size_t>(n)];
            skit.name = skitName(n) + ".SKT";
            std::vector<uint8_t> file = gameBytes("se/" + skit.name);
            skit.room = file.size();
            std::vector<uint8_t> data;
            try {
                data = tocomp::decompress(file);
            } catch (const std::exception& error) {
                throw Error(strprintf("se/%s: %s", skit.name.c_str(), error.what()));
            }
            auto archive = std::make_shared<Fps3Archive>(std::make_shared<MemoryStream>(std::move(data)));
            ContainerPtr member = archive->get("CHTSC.SB7");
            auto script = scriptOf(member->readAll());
            skit.lines = lineFile(*script, LineEnds::Kept);
            MemoryStream lineStream(std::vector<uint8_t>(skit.lines.begin(), skit.lines.end()));
            std::vector<std::string> lines = readSkitLines(lineStream);
            for (size_t i = 0; i < script->tableStrings.size() && i < lines.size(); ++i)
                script->tableStrings[i].text = lines[i];
            member->setStream(script->toStream());
            auto rebuilt = std::make_shared<std::vector<uint8_t>>(archive->readAll());
            workers.run([rebuilt, &skit] {
                try {
                    skit.packed = tocomp::compress(*rebuilt, 3);
                } catch (const std::exception& error) {
                    skit.failure = error.what();
                }
            });
        }
    }
    for (const Skit& skit : skits) {
        if (!skit.failure.empty()) throw Error(strprintf("se/%s: %s", skit.name.c_str(), skit.failure.c_str()));
        if (skit.packed.size() > skit.room) {
            out.warn(
                strprintf("se/%s: rebuilt from its own English texts it takes %zu bytes, more than its %llu "
                          "bytes on the disc: its line file is left out, and the game keeps its English skit",
                          skit.name.c_str(), skit.packed.size(), static_cast<unsigned long long>(skit.room)));
            continue;
        }
        out.write("skits2/" + skit.name + ".txt", skit.lines);
    }
}

void dumpSystemTexts(DumpFolder& out) {
    // "ID:text" lines, white space stripped from both ends of a line, the
    // text taken as it is up to that: a text is a key only when the line
    // gives it back exactly, so texts that end in a space or hold a
    // backslash-n stay out (they keep their English bytes in any case).
    std::string lines;
    int id = 0;
    for (const std::string& text : instructionTexts) {
        if (text.back() == ' ' || text.find("\\n") != std::string::npos) {
            out.warn("an instruction text can't be a dictionary key and is left out: '" + text + "'");
            continue;
        }
        lines += strprintf("%04d:", id++) + lineForm(text, LineEnds::Kept) + "\n";
    }
    out.write("system.in", lines);
    out.write("system.out", lines);
}

void dumpWorldMap(DumpFolder& out) {
    ProgressScope stage("Dumping the world map", 4);
    Progress::update(0, 0, "FD_ITEM_DATA.ID7");
    // Record names are written as bytes, without the text encoder: the
    // name is the field up to its first zero byte. A name with a carriage
    // return or a backslash-n has no form in the file (the job writes
    // lines' bytes as they are) and is left out, as is an empty name; a
    // field with bytes after its first zero byte gets them zeroed.
    for (const WorldMapRecordFile& file : {kWorldMapItems, kWorldMapLocations}) {
        std::vector<uint8_t> bytes = gameBytes(file.path);
        std::string lines;
        for (size_t i = 0; i < static_cast<size_t>(file.records) && (i + 1) * file.recordSize <= bytes.size(); ++i) {
            const uint8_t* field = bytes.data() + i * file.recordSize;
            size_t length = 0;
            while (length < file.nameSize && field[length] != 0) ++length;
            std::string name(reinterpret_cast<const char*>(field), length);
            if (name.empty()) continue;
            if (name.find('\r') != std::string::npos || name.find("\\n") != std::string::npos) {
                out.warn(strprintf("%s: record %zu's name has no form in a line and is left out", file.path, i));
                continue;
            }
            for (size_t at = length; at < file.nameSize; ++at)
                if (field[at] != 0) {
                    out.warn(strprintf("%s: record %zu's name field holds bytes after its end, which become zero",
                                       file.path, i));
                    break;
                }
            std::string text;
            for (char c : name) text += c == '\n' ? std::string("\\n") : std::string(1, c);
            lines += strprintf("%zu:'", i) + text + "'\n";
        }
        out.write(file.translation, lines);
    }
    Progress::update(2, 0, "FIELD00-03.SB7");
    for (int n = 0; n < 4; ++n) {
        const std::string name = strprintf("FIELD%02d.SB7", n);
        auto script = scriptOf(gameBytes("root/" + name));
        out.write("field/script/" + name + ".txt", lineFile(*script, LineEnds::Stripped));
        collectInstructionTexts(*script);
    }
    Progress::update(3, 0, "F1.SLZ");
    // The picture the world-map job replaces at 0x117000 of the world-map
    // data: a TIM2 picture file, whose headers give its length (16 bytes,
    // then one picture after another, each starting with its total size).
    // Without one the rest of the data stands in, which writes back the
    // same bytes just as well.
    std::vector<uint8_t> data = gameDecompressed("field/F1.SLZ");
    const size_t at = kCompassPictureOffset;
    if (data.size() < at) throw Error("field/F1.SLZ: the world-map data ends before its picture");
    size_t length = data.size() - at;
    const uint8_t* picture = data.data() + at;
    if (length >= 16 && std::equal(picture, picture + 4, "TIM2")) {
        size_t count = picture[6] | (picture[7] << 8);
        size_t end = 16;
        for (size_t p = 0; p < count && end + 4 <= length; ++p) end += loadU32(picture + end);
        if (count > 0 && end <= length) length = end;
    }
    out.write("field/images/F1_0027.tm2", std::span<const uint8_t>(picture, length));
    Progress::update(4);
}

}  // namespace quorvex::tool
