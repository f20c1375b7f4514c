#include "jobs/script.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <memory>

#include "util/error.h"
#include "util/fps2.h"
#include "util/sb7.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocommon/run/workers.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

namespace {

SystemTextMap& dictionary() {
    static SystemTextMap texts;
    return texts;
}

// A patch-archive file in a stream of its own.
StreamPtr patchStream(const std::string& path) { return std::make_shared<MemoryStream>(FS::readPatch(path)); }

}  // namespace

bool isExcludedMapFile(std::string_view fileName) {
    return std::find(excludedMapFiles.begin(), excludedMapFiles.end(), fileName) != excludedMapFiles.end();
}

std::vector<std::string> readMapLines(Stream& stream) {
    std::vector<std::string> lines;
    while (!stream.eof()) lines.push_back(unescapeLineBreaks(trimmed(stream.readLine())));
    return lines;
}

std::map<std::string, std::string> readSystemFile(Stream& stream) {
    std::map<std::string, std::string> entries;
    while (!stream.eof()) {
        std::string raw = stream.readLine();
        std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        if (line.size() >= 5 && line.substr(0, 5) == "#### ") continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            throw Error(strprintf("Dictionary line without ':': '%s'", std::string(line).c_str()));
        entries[std::string(line.substr(0, colon))] = unescapeLineBreaks(line.substr(colon + 1));
    }
    return entries;
}

const SystemTextMap& systemTexts() {
    SystemTextMap& texts = dictionary();
    if (texts.empty()) {
        std::map<std::string, std::string> english = readSystemFile(*patchStream("system.in"));
        std::map<std::string, std::string> spanish = readSystemFile(*patchStream("system.out"));
        SystemTextMap built;
        for (const auto& [id, text] : english) {
            auto translation = spanish.find(id);
            if (translation != spanish.end()) built[text] = translation->second;
        }
        texts = std::move(built);
    }
    return texts;
}

void forgetSystemTexts() { dictionary().clear(); }

void setLineTexts(std::vector<PatchString>& strings, const std::vector<std::string>& lines, std::string_view lineFile) {
    for (size_t i = 0; i < strings.size() && i < lines.size(); ++i) {
        strings[i].text = lines[i];
        withPlace(linePlace(lineFile, static_cast<int>(i + 1)), [&] { strings[i].toBytes(); });
    }
}

void translateScriptTexts(SB7& script, const std::vector<std::string>& lines, std::string_view lineFile) {
    if (lines.size() < script.tableStrings.size())
        throw Error(strprintf("'%.*s' has %zu lines for %zu table strings", static_cast<int>(lineFile.size()),
                              lineFile.data(), lines.size(), script.tableStrings.size()));
    setLineTexts(script.tableStrings, lines, lineFile);
    if (script.instructionStrings.empty()) return;
    const SystemTextMap& texts = systemTexts();
    for (PatchString& string : script.instructionStrings) {
        auto translation = texts.find(string.text);
        if (translation != texts.end()) string.text = translation->second;
    }
}

namespace {

// A translated map package, rebuilt and ready to be compressed into its
// work-area file, which is created (under a staged name) but not yet
// written.
struct StagedMap {
    std::vector<uint8_t> rebuilt;
    StreamPtr out;
};

using Unpacking = std::future<std::vector<uint8_t>>;

// Everything that reads the containers and the patch archive, and the
// texts' encoding: on the thread that runs the jobs. The package comes
// decompressed ahead, or is read and decompressed here.
StagedMap stageMap(const std::string& name, Unpacking unpacked = {}) {
    const std::string fileName = name + ".PKB";
    ContainerPtr package = FS::input->get("map/" + fileName);
    const std::string lineFile = "script2/" + name + ".txt";
    std::vector<std::string> lines = readMapLines(*patchStream(lineFile));

    std::shared_ptr<MemoryStream> plain = decompressedAtTurn(unpacked, *package);
    auto archive = std::make_shared<Fps2Archive>(plain);
    ContainerPtr member = archive->get("sb7");
    SB7 script(member->toMemory());
    translateScriptTexts(script, lines, lineFile);
    member->setStream(script.toStream());

    StagedMap staged;
    staged.rebuilt = archive->rawBuffer();
    staged.out = createWorkAreaFile("map/" + fileName);
    return staged;
}

// The compression, most of the job's time: touches only its own data and
// stream, so it may run on a worker. The file appears under its name when
// the stream closes.
void writeStagedMap(StagedMap& staged) {
    tocomp::writeCompressed(*staged.out, staged.rebuilt);
    staged.out->close();
}

}  // namespace

void translateMap(const std::string& name) {
    StagedMap staged = stageMap(name);
    writeStagedMap(staged);
}

namespace {

// The files of the input's map container, in container order (the records
// of a directory itself and of its parent have no name and are no files).
std::vector<ContainerPtr> mapFiles() {
    std::vector<ContainerPtr> files;
    FS::input->get("map")->forEach([&files](const ContainerPtr& child) {
        if (!child->name.empty()) files.push_back(child);
        return 0;
    });
    return files;
}

}  // namespace

void translateMaps() {
    ProgressScope stage("Traduciendo script principal", 0);
    const std::vector<ContainerPtr> files = mapFiles();
    const int count = static_cast<int>(files.size());
    ContainerPtr staged = FS::temp->get("map");
    // The packages are read and rebuilt here, one after another, and
    // compressed by the workers meanwhile; a failure there is reported
    // once every package has been handed over. The workers also decompress
    // the next packages ahead of their turn, so that this thread, which
    // feeds them all, has only the texts to do.
    std::vector<std::string> failures(files.size());
    {
        BackgroundWork workers;
        const size_t ahead = workers.threads() + 1;
        std::map<int, Unpacking> unpacking;
        int read = 0;  // the next package to read ahead
        auto stem = [](const std::string& name) { return name.substr(0, name.size() < 4 ? 0 : name.size() - 4); };
        for (int k = 0; k < count; ++k) {
            const std::string& name = files[static_cast<size_t>(k)]->name;
            checkCancel();
            Progress::update(k, count, name);
            for (; read < count && static_cast<size_t>(read - k) <= ahead; ++read) {
                const std::string& next = files[static_cast<size_t>(read)]->name;
                if (isExcludedMapFile(next) || staged->exists(next) || stem(next) + ".PKB" != next) continue;
                unpacking[read] = decompressAhead(files[static_cast<size_t>(read)], workers);
            }
            if (isExcludedMapFile(name) || staged->exists(name)) continue;
            try {
                Unpacking unpacked;
                if (auto found = unpacking.find(k); found != unpacking.end()) {
                    unpacked = std::move(found->second);
                    unpacking.erase(found);
                }
                auto map = std::make_shared<StagedMap>(stageMap(stem(name), std::move(unpacked)));
                std::string* failure = &failures[static_cast<size_t>(k)];
                workers.run([map, failure] {
                    try {
                        writeStagedMap(*map);
                    } catch (const std::exception& error) {
                        *failure = error.what();
                    }
                });
            } catch (const Error& error) {
                if (error.silent()) throw;
                logLine(strprintf("warning(2): %s (%s)", name.c_str(), error.what()));
            } catch (const std::exception& error) {
                logLine(strprintf("warning(2): %s (%s)", name.c_str(), error.what()));
            }
        }
    }
    for (size_t k = 0; k < files.size(); ++k)
        if (!failures[k].empty())
            logLine(strprintf("warning(2): %s (%s)", files[k]->name.c_str(), failures[k].c_str()));
}

void copyExtraMapFiles() {
    ProgressScope stage("Copiando archivos extra", 0);
    ContainerPtr staged = FS::temp->get("map");
    int k = 0;
    for (const ContainerPtr& file : mapFiles()) {
        checkCancel();
        if (staged->exists(file->name)) continue;
        Progress::update(k++, 10, file->name);
        StreamPtr out = createWorkAreaFile("map/" + file->name);
        copyStream(*out, *file->open(FileMode::Read));
        file->close();
        out->close();
    }
}

void updateMapsInImage() {
    ProgressScope stage("Actualizando mapas en iso", 0);
    const RegenerateResult result = withPlace("TO7MAP.CVM", [] {
        return FS::output->get("map")->regenerate(*FS::temp->get("map"), [](const RegenerateStep& step) {
            Progress::update(step.index, step.count, step.name);
            if (step.failed) {
                std::fputs(strprintf("\nregen [%-16s] ", step.name.c_str()).c_str(), stdout);
                std::fputs("error\n\n", stdout);
            }
        });
    });
    // A file that could not be written is left empty in the container: the
    // game would load an empty map, so the run must not end as a success.
    if (!result.failures.empty()) throw Error("Can't write map files into the image: " + result.describeFailures());
}

void translateMapScripts() {
    translateMaps();
    copyExtraMapFiles();
    updateMapsInImage();
}

}  // namespace quorvex
