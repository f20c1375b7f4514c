#include "jobs/script.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "util/error.h"
#include "util/fps2.h"
#include "util/iso.h"
#include "util/platform/files.h"
#include "util/platform/process.h"
#include "util/sb7.h"
#include "util/strings.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocommon/run/workers.h"
#include "util/tocomp.h"
#include "util/vfs/file_stream.h"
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

// The map packages translated ahead build the dictionary on their own thread.
std::mutex& dictionaryGuard() {
    static std::mutex guard;
    return guard;
}

const SystemTextMap& systemTexts() {
    std::lock_guard<std::mutex> hold(dictionaryGuard());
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

void forgetSystemTexts() {
    std::lock_guard<std::mutex> hold(dictionaryGuard());
    dictionary().clear();
}

void setLineTexts(std::vector<PatchString>& strings, const std::vector<std::string>& lines, std::string_view lineFile) {
    for (size_t i = 0; i < strings.size() && i < lines.size(); ++i) {
        strings[i].text = lines[i];
        withPlace(linePlace(lineFile, static_cast<int>(i + 1)), [&] { strings[i].toBytes(); });
    }
}

namespace {

// The texts of a script translated, the system dictionary taken from
// `dictionary` when the script has instruction strings.
template <typename Dictionary>
void translateTexts(SB7& script, const std::vector<std::string>& lines, std::string_view lineFile,
                    Dictionary&& dictionary) {
    if (lines.size() < script.tableStrings.size())
        throw Error(strprintf("'%.*s' has %zu lines for %zu table strings", static_cast<int>(lineFile.size()),
                              lineFile.data(), lines.size(), script.tableStrings.size()));
    setLineTexts(script.tableStrings, lines, lineFile);
    if (script.instructionStrings.empty()) return;
    const SystemTextMap& texts = dictionary();
    for (PatchString& string : script.instructionStrings) {
        auto translation = texts.find(string.text);
        if (translation != texts.end()) string.text = translation->second;
    }
}

// The system dictionary as the thread that runs the jobs read it, for the
// workers: its texts, or why it could not be built.
struct ReadDictionary {
    const SystemTextMap* texts = nullptr;
    std::string failure;

    static ReadDictionary now() {
        ReadDictionary read;
        try {
            read.texts = &systemTexts();
        } catch (const std::exception& error) {
            read.failure = error.what();
        }
        return read;
    }
    const SystemTextMap& operator()() const {
        if (!texts) throw Error(failure);
        return *texts;
    }
};

// A map package's bytes as they are read from an image set (with the map
// container mounted as "map") and the patch archive.
struct MapSources {
    std::string lineFile;
    std::vector<uint8_t> lines;       // the line file's bytes
    std::vector<uint8_t> compressed;  // the package as the input holds it
};

MapSources readMapSources(FileContainer& imageSet, const std::string& name) {
    ContainerPtr package = imageSet.get("map/" + name + ".PKB");
    MapSources sources;
    sources.lineFile = "script2/" + name + ".txt";
    sources.lines = FS::readPatch(sources.lineFile);
    sources.compressed = tocomp::readWhole(*package->open(FileMode::Read));
    package->close();
    return sources;
}

// The package translated, rebuilt and compressed, from its own data alone,
// so that a worker may make it.
template <typename Dictionary>
std::vector<uint8_t> translatedPackage(MapSources sources, Dictionary&& dictionary) {
    MemoryStream lineStream(std::move(sources.lines));
    std::vector<std::string> lines = readMapLines(lineStream);
    auto plain = std::make_shared<MemoryStream>(tocomp::decompressWiped(std::move(sources.compressed)));
    auto archive = std::make_shared<Fps2Archive>(plain);
    ContainerPtr member = archive->get("sb7");
    SB7 script(member->toMemory());
    translateTexts(script, lines, sources.lineFile, dictionary);
    member->setStream(script.toStream());
    return tocomp::compress(archive->rawBuffer(), 3);
}

}  // namespace

void translateScriptTexts(SB7& script, const std::vector<std::string>& lines, std::string_view lineFile) {
    translateTexts(script, lines, lineFile, []() -> const SystemTextMap& { return systemTexts(); });
}

void translateMap(const std::string& name) {
    std::vector<uint8_t> packed =
        translatedPackage(readMapSources(*FS::input, name), []() -> const SystemTextMap& { return systemTexts(); });
    // The file appears under its name when the stream closes.
    StreamPtr out = createWorkAreaFile("map/" + name + ".PKB");
    out->writeExact(packed.data(), packed.size());
    out->close();
}

namespace {

// The files of an image set's map container, in container order (the
// records of a directory itself and of its parent have no name and are no
// files).
std::vector<ContainerPtr> mapFiles(FileContainer& imageSet = *FS::input) {
    std::vector<ContainerPtr> files;
    imageSet.get("map")->forEach([&files](const ContainerPtr& child) {
        if (!child->name.empty()) files.push_back(child);
        return 0;
    });
    return files;
}

// One package on its way: read here ahead of its turn, translated and
// compressed by a worker, written into its work-area file at its turn; or
// made ahead, its file then only taking its name at its turn.
struct PendingMap {
    std::exception_ptr failure;  // of the reading here, for its turn
    StreamPtr out;
    std::future<std::vector<uint8_t>> packed;
    std::future<std::filesystem::path> madeAhead;  // the file the reading ahead wrote
};

// The map packages translated ahead of the job's turn (see startMapsAhead):
// a thread of low priority reads them from an image set of its own and
// hands them to a pool of low priority, which writes each package into a
// file of its own in the work area, apart from the staged ones; the job
// takes what is there. What the pool holds at a time is bounded by its
// queue, whatever the number of packages made.
class MapsAhead {
public:
    ~MapsAhead() { stop(); }

    void start(const std::string& inputPath, std::filesystem::path stagedDir) {
        stop();
        stopping_ = false;
        resting_ = false;
        aheadDir_.reset(stagedDir);
        thread_ = std::thread([this, inputPath, stagedDir = std::move(stagedDir)] { run(inputPath, stagedDir); });
    }
    // Until the thread has handed over all it will.
    void waitUntilHandedOver() {
        std::unique_lock<std::mutex> hold(mutex_);
        handedOver_.wait(hold, [&] { return resting_; });
    }
    // No more packages are handed over; those handed over go on.
    void stopReading() { stopping_ = true; }
    // Waits for the thread and its pool, and drops what they made.
    void stop() {
        stopReading();
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> hold(mutex_);
        made_.clear();
        aheadDir_.remove();
    }
    // The file of NAME.PKB if it was handed over (a future: its worker may
    // still be at it), else an invalid future.
    std::future<std::filesystem::path> take(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = made_.find(name);
        if (found == made_.end()) return {};
        std::future<std::filesystem::path> file = std::move(found->second);
        made_.erase(found);
        return file;
    }

private:
    void run(const std::string& inputPath, const std::filesystem::path& stagedDir) {
        // This thread only reads, and at the priority of the jobs: it takes
        // the patch archive's lock, which they take too. Whatever goes wrong
        // here only leaves the job more to do itself, with its own
        // messages: nothing is reported from this thread.
        try {
            ContainerPtr image = openImageSetWith(inputPath, "map");
            const ReadDictionary dictionary = ReadDictionary::now();
            std::filesystem::create_directories(aheadDir_.path());
            // Declared after what its tasks use: it waits for them when it goes.
            BackgroundWork workers(0, WorkPriority::Low);
            for (const ContainerPtr& file : mapFiles(*image)) {
                const std::string& name = file->name;
                if (stopping_) break;
                if (isExcludedMapFile(name) || name.size() < 4 || name.substr(name.size() - 4) != ".PKB") continue;
                std::error_code ignored;
                if (std::filesystem::exists(stagedDir / name, ignored)) continue;
                const std::string stem = name.substr(0, name.size() - 4);
                auto sources = std::make_shared<MapSources>();
                try {
                    *sources = readMapSources(*image, stem);
                } catch (const std::exception&) {
                    continue;
                }
                const std::filesystem::path path = aheadDir_.fileFor(name);
                // Waits while the pool's queue is full.
                auto made = workers.submit([sources, dictionary, path] {
                    const std::vector<uint8_t> packed = translatedPackage(std::move(*sources), dictionary);
                    StreamPtr out = FileStream::createStaged(path);
                    out->writeExact(packed.data(), packed.size());
                    out->close();
                    return path;
                });
                std::lock_guard<std::mutex> hold(mutex_);
                made_[stem] = std::move(made);
            }
        } catch (const std::exception&) {
        }
        std::lock_guard<std::mutex> hold(mutex_);
        resting_ = true;
        handedOver_.notify_all();
    }

    std::atomic<bool> stopping_{true};
    std::thread thread_;
    AheadDirectory aheadDir_;
    std::mutex mutex_;
    std::condition_variable handedOver_;
    bool resting_ = true;                                             // handed over all it will
    std::map<std::string, std::future<std::filesystem::path>> made_;  // by the package's name without ".PKB"
};

MapsAhead& mapsAhead() {
    static MapsAhead ahead;
    return ahead;
}

// How many packages the last stage 1 took as they were made ahead.
size_t takenAhead = 0;

}  // namespace

void startMapsAhead(const std::string& inputPath) {
    mapsAhead().start(inputPath, platform::hostPath(FS::temp->path + "/map"));
}

void stopMapsAhead() { mapsAhead().stop(); }

void waitForMapsAhead() { mapsAhead().waitUntilHandedOver(); }

size_t mapsTakenAhead() { return takenAhead; }

void translateMaps() {
    ProgressScope stage("Traduciendo script principal", 0);
    const std::vector<ContainerPtr> files = mapFiles();
    const int count = static_cast<int>(files.size());
    ContainerPtr staged = FS::temp->get("map");
    const std::filesystem::path stagedDir = platform::hostPath(FS::temp->path + "/map");
    {
        std::error_code ignored;  // a real failure shows at the first write
        std::filesystem::create_directories(stagedDir, ignored);
    }
    // This thread reads the next packages and their line files ahead of
    // their turn and hands them to the workers, which translate, rebuild
    // and compress them; at a package's turn its file is written. So every
    // package's cancel check, progress step and warning come in container
    // order as with one package at a time, and a cancel leaves the packages
    // after its turn unwritten. A failure of the writing is reported once
    // every package has had its turn.
    std::vector<std::string> failures(files.size());
    const ReadDictionary dictionary = ReadDictionary::now();
    // Packages translated ahead are taken as they are; those the reading
    // ahead did not reach are done here. One that failed ahead is done
    // again at its turn, so that its failure is reported as the job's own.
    mapsAhead().stopReading();
    takenAhead = 0;
    {
        BackgroundWork workers;
        const size_t ahead = 2 * workers.threads() + 1;
        std::map<int, PendingMap> pending;
        int read = 0;  // the next package to read ahead
        auto stem = [](const std::string& name) { return name.substr(0, name.size() < 4 ? 0 : name.size() - 4); };
        for (int k = 0; k < count; ++k) {
            const std::string& name = files[static_cast<size_t>(k)]->name;
            checkCancel();
            Progress::update(k, count, name);
            for (; read < count && static_cast<size_t>(read - k) <= ahead; ++read) {
                const std::string& next = files[static_cast<size_t>(read)]->name;
                if (isExcludedMapFile(next) || staged->exists(next)) continue;
                PendingMap& map = pending[read];
                try {
                    map.madeAhead = mapsAhead().take(stem(next));
                    if (!map.madeAhead.valid()) {
                        auto sources = std::make_shared<MapSources>(readMapSources(*FS::input, stem(next)));
                        map.packed = workers.submit(
                            [sources, &dictionary] { return translatedPackage(std::move(*sources), dictionary); });
                        map.out = createWorkAreaFile("map/" + stem(next) + ".PKB");
                    }
                } catch (...) {
                    map.failure = std::current_exception();
                }
            }
            auto found = pending.find(k);
            if (found == pending.end()) continue;
            PendingMap map = std::move(found->second);
            pending.erase(found);
            std::vector<uint8_t> packed;
            try {
                if (map.failure) std::rethrow_exception(map.failure);
                if (map.madeAhead.valid()) {
                    std::filesystem::path made;
                    try {
                        made = map.madeAhead.get();
                    } catch (const std::exception&) {
                        packed = translatedPackage(readMapSources(*FS::input, stem(name)), dictionary);
                        map.out = createWorkAreaFile("map/" + name);
                    }
                    if (!made.empty()) {
                        // Made ahead: the file takes its name.
                        std::error_code error;
                        platform::replaceFile(made, stagedDir / platform::hostPath(name), error);
                        if (error)
                            failures[static_cast<size_t>(k)] =
                                strprintf("Can't finish '%s': %s", name.c_str(), error.message().c_str());
                        else
                            ++takenAhead;
                        continue;
                    }
                } else {
                    packed = map.packed.get();
                }
            } catch (const Error& error) {
                if (error.silent()) throw;
                logLine(strprintf("warning(2): %s (%s)", name.c_str(), error.what()));
                continue;
            } catch (const std::exception& error) {
                logLine(strprintf("warning(2): %s (%s)", name.c_str(), error.what()));
                continue;
            }
            try {
                map.out->writeExact(packed.data(), packed.size());
                map.out->close();
            } catch (const std::exception& error) {
                failures[static_cast<size_t>(k)] = error.what();
            }
        }
    }
    mapsAhead().stop();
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
