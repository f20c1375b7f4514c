#include "jobs/misc.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"
#include "util/platform/files.h"
#include "util/platform/process.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex {

namespace {

// The members of a patch-archive directory that are files, by name. Nodes
// of the archive are opened and closed under the archive lock.
std::vector<ContainerPtr> patchFiles(const std::string& directory, bool filesOnly) {
    std::lock_guard<std::recursive_mutex> hold(FS::archiveLock);
    std::vector<ContainerPtr> members;
    for (const ContainerPtr& member : FS::patch->get(directory)->children())
        if (!filesOnly || member->isFile()) members.push_back(member);
    return members;
}

// A patch-archive member into the work area's "root/" + name.
void stageInRoot(FileContainer& member) {
    std::unique_lock<std::recursive_mutex> hold = FS::lockPatchFor(member);
    withPlace("root/" + member.name, [&] {
        ContainerPtr target = FS::temp->get("root/" + member.name);
        try {
            member.copyTo(*target);
        } catch (...) {
            member.close();
            throw;
        }
        member.close();
    });
}

// A patch-archive member over a file of the output image, within its size.
void replaceInImage(const std::string& path, FileContainer& member) {
    std::unique_lock<std::recursive_mutex> hold = FS::lockPatchFor(member);
    withPlace(path, [&] { FS::output->get(path)->overwrite(member, true); });
}

void translateDataFiles(bool standalone) {
    ProgressScope stage("Traduciendo ficheros dat", 0);
    std::vector<ContainerPtr> members = patchFiles("dat", true);
    const int64_t count = static_cast<int64_t>(members.size());
    int64_t n = 0;
    for (const ContainerPtr& member : members) {
        Progress::update(n++, count, member->name);
        try {
            stageInRoot(*member);
            if (standalone) {
                logLine("misc.dat.alone.replace: " + member->name);
                replaceInImage("root/" + member->name, *member);
            }
        } catch (const std::exception& error) {
            logLine(strprintf("\nmisc.error: '%s'", error.what()));
        }
    }
}

void translateImages(bool standalone) {
    ProgressScope stage("Traduciendo imágenes", 0);
    for (const ContainerPtr& member : patchFiles("images/root", true)) {
        try {
            stageInRoot(*member);
            if (standalone) replaceInImage("root/" + member->name, *member);
        } catch (const std::exception& error) {
            logLine(strprintf("misc.error: '%s'", error.what()));
        }
    }

    if (isUndub())
        logLine(
            "misc.warning.undub: las imágenes de los minijuegos de la undub, son los de la versión japonesa y no "
            "coinciden. Además faltan los ficheros PK_NOTIP.TM2 y S_DB_SECRET.TM2. Si da problemas, es cosas de la "
            "undub. Si salen cosas en japonés, es cosa de la undub también.");

    const bool modified = FS::input->get("ev/PK_ETC.TM2")->size() != kReleasedPkEtcSize;
    if (modified)
        logLine(
            "misc.warning.undub: la imagen PK_ETC.TM2 no tiene el tamaño original. Se usará una versión "
            "modificada.");

    for (const ContainerPtr& member : patchFiles("images/ev", true)) {
        if (modified && member->name == "PK_ETC.TM2") continue;
        try {
            replaceInImage("ev/" + member->name, *member);
        } catch (const std::exception& error) {
            logLine(strprintf("misc.error: '%s'", error.what()));
        }
    }
    if (!modified) return;
    for (const ContainerPtr& member : patchFiles("images/ev.undub", false)) {
        try {
            replaceInImage("ev/" + member->name, *member);
        } catch (const std::exception& error) {
            logLine(strprintf("misc.error.undub: '%s'", error.what()));
        }
    }
}

void translateEnding() {
    ProgressScope stage("Traduciendo ending", 0);
    ContainerPtr ending = FS::patch->get("end/TOAEND_ES.TXT");
    std::unique_lock<std::recursive_mutex> hold = FS::lockPatchFor(*ending);
    ContainerPtr target = FS::temp->get("root/TOAEND_US.TXT");
    try {
        ending->copyTo(*target);
    } catch (...) {
        ending->close();
        throw;
    }
    ending->close();
}

// A name of the disc image that can stand for a file of the work area's
// "root" directory: one path component that names nothing but itself.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The root container's files copied ahead of the job's turn (see
// startRootFilesAhead): a thread of low priority copies those not staged
// when it starts from an image set of its own into a directory of their
// own beside the staged ones; at its turn the job gives a copy it needs its
// staged name. A file a job stages meanwhile is staged when the job's turn
// comes, so its copy is never taken.
class RootFilesAhead {
public:
    ~RootFilesAhead() { stop(); }

    void start(const std::string& inputPath, const std::filesystem::path& stagedDir) {
        stop();
        stopping_ = false;
        aheadDir_.reset(stagedDir);
        thread_ = std::thread([this, inputPath, stagedDir] { run(inputPath, stagedDir); });
    }
    // Until the thread has copied all it will.
    void waitUntilCopied() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the thread and removes what it copied and was not taken.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> hold(mutex_);
        made_.clear();
        aheadDir_.remove();
    }
    // The whole copy of NAME, if there is one; empty otherwise.
    std::filesystem::path take(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (made_.erase(name) == 0) return {};
        return aheadDir_.fileFor(name);
    }

private:
    void run(const std::string& inputPath, const std::filesystem::path& stagedDir) {
        // Below the jobs' threads; whatever goes wrong here only leaves the
        // job more to copy itself.
        platform::lowerThisThreadsPriority();
        try {
            ContainerPtr image = openImageSetWith(inputPath, "root");
            std::filesystem::create_directories(aheadDir_.path());
            for (const ContainerPtr& entry : image->get("root")->children()) {
                if (stopping_) break;
                if (!plainFileName(entry->name)) continue;
                std::error_code ignored;
                if (std::filesystem::exists(stagedDir / platform::hostPath(entry->name), ignored)) continue;
                StreamPtr out = FileStream::createStaged(aheadDir_.fileFor(entry->name));
                copyStream(*out, *entry->open(FileMode::Read));
                entry->close();
                out->close();
                std::lock_guard<std::mutex> hold(mutex_);
                made_.insert(entry->name);
            }
        } catch (const std::exception&) {
        }
    }

    std::atomic<bool> stopping_{true};
    std::thread thread_;
    AheadDirectory aheadDir_;
    std::mutex mutex_;
    std::set<std::string> made_;  // names whose copy is whole
};

RootFilesAhead& rootFilesAhead() {
    static RootFilesAhead ahead;
    return ahead;
}

size_t takenAhead = 0;  // by the last copying step

void copyMissingRootFiles() {
    ProgressScope stage("Copiando archivos extra", 0);
    int64_t copied = 0;
    takenAhead = 0;
    for (const ContainerPtr& entry : FS::input->get("root")->children()) {
        checkCancel();
        // Nameless records (the directory itself and its parent) are no
        // files of the container.
        if (entry->name.empty()) continue;
        if (!plainFileName(entry->name)) {
            logLine(strprintf("regen.skip: '%s' is not a plain file name", entry->name.c_str()));
            continue;
        }
        ContainerPtr staged = FS::temp->get("root/" + entry->name);
        if (staged->exists("")) continue;
        Progress::update(copied++, kRootFileCount, entry->name);
        // Copied ahead: the copy takes its staged name.
        if (std::filesystem::path made = rootFilesAhead().take(entry->name); !made.empty()) {
            std::error_code error;
            platform::replaceFile(made, platform::hostPath(FS::temp->path + "/root/" + entry->name), error);
            if (!error) {
                ++takenAhead;
                continue;
            }
        }
        staged->copyFrom(*entry);
    }
    rootFilesAhead().stop();
    FS::temp->get("root/SKIT001.DAT")->open(FileMode::Create)->close();
}

}  // namespace

void miscJob(bool standalone) {
    ProgressScope stage("Opciones misc", 0);
    translateDataFiles(standalone);
    translateImages(standalone);
    translateEnding();
}

void startRootFilesAhead(const std::string& inputPath) {
    rootFilesAhead().start(inputPath, platform::hostPath(FS::temp->path + "/root"));
}

void stopRootFilesAhead() { rootFilesAhead().stop(); }

void waitForRootFilesAhead() { rootFilesAhead().waitUntilCopied(); }

size_t rootFilesTakenAhead() { return takenAhead; }

void regenerateRoot() {
    ProgressScope stage("Regenerando CVM de root en iso", 0);
    copyMissingRootFiles();

    ProgressScope repacking("Actualizando CVM", 0);
    const RegenerateResult result = withPlace("TO7ROOT.CVM", [] {
        return FS::output->get("root")->regenerate(*FS::temp->get("root"), [](const RegenerateStep& step) {
            if (step.failed) {
                std::printf("\nregen [%-16s] ", step.name.c_str());
                std::printf("error\n\n");
            }
            Progress::update(step.index, step.count, step.name);
        });
    });
    if (!result.failures.empty())
        throw Error("No se han podido escribir en el contenedor root (TO7ROOT.CVM) estos ficheros: " +
                    result.describeFailures());
}

}  // namespace quorvex
