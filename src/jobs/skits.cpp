#include "jobs/skits.h"

#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "jobs/script.h"
#include "util/error.h"
#include "util/fps3.h"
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
    withPlace(path, [&] {
        ContainerPtr input = FS::input->get(path);
        std::vector<uint8_t> original = input->readAll();
        input->close();
        std::vector<uint8_t> patched =
            patchZoneAnimation(std::move(original), FS::readPatch(strprintf("tv/%s/tm2", name.c_str())),
                               FS::readPatch(strprintf("tv/%s/animation", name.c_str())), path);
        MemoryStream source(std::move(patched));
        FS::output->get(path)->overwrite(source, true);
    });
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

namespace {

bool hasPatchFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(FS::archiveLock);
    try {
        return FS::patch->get(path)->isFile();
    } catch (const std::exception&) {
        return false;
    }
}

// One skit on its way: read on the thread that runs the jobs, rebuilt and
// compressed by a worker, then finished (staged, checked, written into the
// image) back on that thread, in skit order.
struct RebuiltSkit {
    std::unique_ptr<SB7> script;  // kept for "sb7.dump"
    std::vector<uint8_t> packed;
};

struct PendingSkit {
    int n = 0;
    std::string path;
    uint64_t originalLength = 0;
    bool stagedEarlier = false;  // staged by an earlier run: only written
    bool keptEnglish = false;    // no line file: the input's skit, as it is
    std::exception_ptr failure;  // of the reading
    std::future<RebuiltSkit> rebuilt;
};

// The skit's package decompressed, its script given the line file's texts,
// rebuilt and compressed: from its own data alone, so that a worker may
// make it. Its errors name the skit.
RebuiltSkit rebuildSkit(const std::string& path, std::vector<uint8_t> compressed, std::vector<uint8_t> lineBytes,
                        const std::string& lineFile) {
    return withPlace(path, [&] {
        auto plain = std::make_shared<MemoryStream>(tocomp::decompressWiped(std::move(compressed)));
        auto archive = std::make_shared<Fps3Archive>(plain);
        ContainerPtr member = archive->get("CHTSC.SB7");
        RebuiltSkit skit;
        skit.script = std::make_unique<SB7>(member->toMemory());
        MemoryStream lineStream(std::move(lineBytes));
        setLineTexts(skit.script->tableStrings, readSkitLines(lineStream), lineFile);
        member->setStream(skit.script->toStream());
        skit.packed = tocomp::compress(archive->readAll(), 3);
        return skit;
    });
}

// Everything that reads the containers and the patch archive: on the
// thread that runs the jobs; a failure is kept for the skit's turn. The
// rest goes to a worker, or without workers is done at the skit's turn.
PendingSkit stageSkit(int n, BackgroundWork* workers) {
    PendingSkit skit;
    skit.n = n;
    const std::string name = skitName(n);
    skit.path = "se/" + name + ".SKT";
    try {
        withPlace(skit.path, [&] {
            ContainerPtr input = FS::input->get(skit.path);
            skit.originalLength = input->size();
            if (FS::temp->get("se")->exists(name + ".SKT")) {
                // Staged by an earlier run. The output image may be another
                // one than that run's (or a fresh duplicate), so the staged
                // skit still goes into it. One that outgrew the original (as
                // older versions left them) is made again, so that it fails
                // the run as it did the first time.
                StreamPtr staged = openWorkAreaFile(skit.path);
                const uint64_t stagedLength = staged->size();
                staged->close();
                if (stagedLength <= skit.originalLength) {
                    skit.stagedEarlier = true;
                    return;
                }
            }
            // A skit without a line file stays as it is: the translation's dump
            // leaves out a skit that would not fit its room even in English.
            const std::string lineFile = "skits2/" + name + ".SKT.txt";
            if (!hasPatchFile(lineFile)) {
                skit.keptEnglish = true;
                return;
            }
            auto compressed = std::make_shared<std::vector<uint8_t>>(tocomp::readWhole(*input->open(FileMode::Read)));
            input->close();
            auto lineBytes = std::make_shared<std::vector<uint8_t>>(FS::readPatch(lineFile));
            auto rebuild = [path = skit.path, compressed, lineBytes, lineFile] {
                return rebuildSkit(path, std::move(*compressed), std::move(*lineBytes), lineFile);
            };
            skit.rebuilt = workers != nullptr ? workers->submit(rebuild) : std::async(std::launch::deferred, rebuild);
        });
    } catch (...) {
        skit.failure = std::current_exception();
    }
    return skit;
}

// The skit's visible steps, as one skit at a time would take them: a skit
// that outgrew its file leaves its script in "sb7.dump" and stops the job,
// with nothing staged, so that every later run stops the same way until
// the translation is mended; any other skit appears complete in the work
// area under its name, and the image gets the staged file.
void finishSkit(PendingSkit& skit) {
    if (skit.failure) std::rethrow_exception(skit.failure);
    withPlace(skit.path, [&] {
        if (skit.keptEnglish) {
            logLine(strprintf("skits.warning: '%s' has no line file: the skit stays in English", skit.path.c_str()));
            ContainerPtr input = FS::input->get(skit.path);
            FS::output->get(skit.path)->overwrite(*input->open(FileMode::Read), true);
            input->close();
            return;
        }
        if (skit.stagedEarlier) {
            StreamPtr staged = openWorkAreaFile(skit.path);
            FS::output->get(skit.path)->overwrite(*staged, true);
            staged->close();
            return;
        }
        RebuiltSkit rebuilt = skit.rebuilt.get();
        std::vector<uint8_t> packed = std::move(rebuilt.packed);
        if (packed.size() > skit.originalLength) {
            FileStream dump("sb7.dump", FileMode::Create);
            rebuilt.script->write(dump);
            dump.close();
            // An oversized file left by an older version goes too.
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::path(FS::temp->path) / skit.path, ignored);
            throw Error(strprintf("Skit file larger than original (%llu > %llu)",
                                  static_cast<unsigned long long>(packed.size()),
                                  static_cast<unsigned long long>(skit.originalLength)));
        }
        StreamPtr staged = createWorkAreaFile(skit.path);
        staged->writeExact(packed.data(), packed.size());
        staged->close();
        // The image gets the staged bytes from memory, not read back.
        MemoryStream source(std::move(packed));
        FS::output->get(skit.path)->overwrite(source, true);
    });
}

}  // namespace

void translateSkit(int n) {
    PendingSkit skit = stageSkit(n, nullptr);
    finishSkit(skit);
}

void translateSkits() {
    ProgressScope stage("Traduciendo skits", kSkitCount);
    // The next skits are read while the workers rebuild and compress the
    // ones before; each skit's cancel check, progress step and visible
    // steps still come in skit order, so the console, the work area and the
    // image go exactly as with one skit at a time. After a failed read the
    // job reads no further: that skit's turn reports it.
    BackgroundWork workers;
    const size_t ahead = 2 * workers.threads() + 1;
    std::deque<PendingSkit> pending;
    auto finishFirst = [&pending] {
        PendingSkit skit = std::move(pending.front());
        pending.pop_front();
        checkCancel();
        Progress::update(skit.n);
        finishSkit(skit);
    };
    for (int n = 0; n < kSkitCount; ++n) {
        pending.push_back(stageSkit(n, &workers));
        const bool failed = static_cast<bool>(pending.back().failure);
        while (pending.size() > ahead || (failed && !pending.empty())) finishFirst();
    }
    while (!pending.empty()) finishFirst();
}

}  // namespace quorvex
