#include "util/tocommon/run/work_area.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "util/error.h"
#include "util/iso.h"
#include "util/pfs.h"
#include "util/platform/files.h"
#include "util/tocommon/run/background_copy.h"
#include "util/tocommon/run/cloned_image.h"
#include "util/tocommon/run/host_copy.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {

namespace fs = std::filesystem;

ContainerPtr FS::input;
ContainerPtr FS::output;
std::shared_ptr<Directory> FS::temp;
ContainerPtr FS::patch;
std::FILE* FS::actionLogFile = nullptr;
std::recursive_mutex FS::archiveLock;
std::shared_ptr<CopyPace> FS::copyPace;

namespace {

// Closes the image file of a set and lets the set go. The mounted
// containers read through windows onto that file, so they close with it.
void release(ContainerPtr& imageSet) {
    if (!imageSet) return;
    FS::closeImage(imageSet);
    imageSet.reset();
}

// The record of an unfinished copy into `destination`, in the work area.
fs::path copyRecordOf(const std::string& destination) {
    return copyRecordPath(FS::temp ? fs::path(FS::temp->path) : fs::path("temp"), platform::hostPath(destination));
}

// Whether the destination must be made from the source: it is missing or
// has another size. A size that can't be read leaves the decision as it is.
bool needsDuplicate(const std::string& source, const std::string& destination) {
    std::error_code error;
    if (!fs::exists(platform::hostPath(destination), error)) return true;
    uint64_t destinationSize = fs::file_size(platform::hostPath(destination), error);
    if (error) return false;
    uint64_t sourceSize = fs::file_size(platform::hostPath(source), error);
    if (error) return false;
    return destinationSize != sourceSize;
}

// The path made absolute and lexically normal ("a/./b" and "a/c/../b" are
// "a/b"); the text itself when the host can't make it absolute.
fs::path absoluteForm(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(platform::hostPath(path), error);
    return error ? platform::hostPath(path) : absolute.lexically_normal();
}

}  // namespace

void FS::makeWorkFolders() {
    for (const char* directory : {"temp", "logs", "temp/map", "temp/se", "temp/btl", "temp/root"}) {
        std::error_code ignored;  // typically: it exists already
        fs::create_directory(platform::hostPath(directory), ignored);
    }
    temp = std::make_shared<Directory>("temp");
}

void FS::initialise() {
    makeWorkFolders();
    // Placeholders, so that the first openInput and openOutput release them
    // like any earlier image set.
    input = std::make_shared<FileContainer>();
    output = std::make_shared<FileContainer>();
}

void FS::initialise(ContainerPtr patchRoot) {
    patch = std::move(patchRoot);
    initialise();
}

namespace {

// A disc image with the game's containers mounted inside it. A container
// that could not be mounted is not among the children; a path through its
// mount name fails with the reason, which names the container.
class OrrathelImage : public Iso {
public:
    using Iso::Iso;

    ContainerPtr onMissing(const std::string& missing, std::string_view rest, bool create) override {
        auto failed = unmounted.find(missing);
        if (failed != unmounted.end()) throw Error(failed->second);
        return Iso::onMissing(missing, rest, create);
    }

    std::map<std::string, std::string, std::less<>> unmounted;  // mount name -> why
};

// Every container is tried: one that no job needs (the music) may be
// damaged without spoiling the run, and the jobs that need a broken one say
// which it is.
ContainerPtr mountImageSet(std::shared_ptr<OrrathelImage> image, const std::string& name, bool readOnly) {
    for (const OrrathelMount& mount : orrathelMounts) {
        try {
            ContainerPtr file = image->get(mount.file);
            StreamPtr stream = file->open(readOnly ? FileMode::Read : FileMode::ReadWrite);
            image->mount(mount.name, std::make_shared<Iso>(stream));
        } catch (const std::exception& error) {
            std::string reason =
                strprintf("Can't read the container '%s' of '%s': %s", mount.file, name.c_str(), error.what());
            logLine(strprintf("FS.setOrrathelIsos::error(%s)", reason.c_str()));
            image->unmounted.emplace(mount.name, std::move(reason));
        }
    }
    return image;
}

}  // namespace

ContainerPtr FS::setOrrathelIsos(const std::string& path, bool readOnly) {
    return mountImageSet(std::make_shared<OrrathelImage>(platform::hostPath(path), readOnly), path, readOnly);
}

void AheadDirectory::reset(const std::filesystem::path& staged) {
    path_ = staged;
    path_ += ".ahead";
    remove();
}

void AheadDirectory::remove() {
    if (path_.empty()) return;
    std::error_code ignored;  // a file still open elsewhere stays; it is never taken
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path AheadDirectory::fileFor(const std::string& name) const {
    return path_ / platform::hostPath(name);
}

ContainerPtr openImageSetWith(const std::string& path, std::string_view name) {
    for (const OrrathelMount& mount : orrathelMounts) {
        if (mount.name != name) continue;
        auto image = std::make_shared<Iso>(platform::hostPath(path), true);
        image->mount(mount.name, std::make_shared<Iso>(image->get(mount.file)->open(FileMode::Read)));
        return image;
    }
    throw Error(strprintf("No container is mounted as '%.*s'", static_cast<int>(name.size()), name.data()));
}

void FS::openInput(const std::string& path) {
    release(input);
    input = setOrrathelIsos(path, true);
}

void FS::openOutput(const std::string& source, const std::string& destination) {
    // The destination is truncated or opened for writing below: naming the
    // input image as the output must never get that far, whatever the caller
    // checked before.
    checkDistinct(source, destination);
    release(output);
    std::shared_ptr<BackgroundCopy> copy;
    bool cloned = false;
    if (BackgroundCopy::resumable(copyRecordOf(destination), source, destination)) {
        copy = startCopy(source, destination, true);
    } else if (needsDuplicate(source, destination) || fs::exists(copyRecordOf(destination))) {
        copy = startCopy(source, destination, false);
        cloned = !copy;
    }
    if (!copy && !cloned) {
        output = setOrrathelIsos(destination, false);
        return;
    }
    std::shared_ptr<FileStream> file;
    try {
        file = std::make_shared<FileStream>(platform::hostPath(destination), FileMode::ReadWrite);
    } catch (const Error& error) {
        if (copy) copy->stop();
        throw Error(std::string(error.what()) + " (for write)");
    }
    StreamPtr image;
    if (copy) {
        image = std::make_shared<OverlapImageStream>(file, copy);
    } else {  // a clone made just now: its bytes are the input's until written
        auto input = std::make_shared<FileStream>(platform::hostPath(source), FileMode::Read);
        image = std::make_shared<ClonedImageStream>(file, input);
    }
    output = mountImageSet(std::make_shared<OrrathelImage>(image), destination, false);
}

std::shared_ptr<BackgroundCopy> FS::startCopy(const std::string& source, const std::string& destination, bool resume) {
    const fs::path record = copyRecordOf(destination);
    if (resume)
        return BackgroundCopy::start(
            std::make_unique<HostFileCopy>(platform::hostPath(source), platform::hostPath(destination), true), source,
            destination, record, true, copyPace);
    auto host = std::make_unique<HostFileCopy>(platform::hostPath(source), platform::hostPath(destination));
    // Shared extents cost nothing: the clone is the whole copy, done here.
    if (host->cloneWhole()) {
        ProgressScope stage("Duplicando iso", 0);
        host->finish();
        std::error_code ignored;
        fs::remove(record, ignored);
        Progress::update(100, 100);
        return nullptr;
    }
    return BackgroundCopy::start(std::move(host), source, destination, record, false, copyPace);
}

void FS::waitForCopy(BackgroundCopy& copy) {
    ProgressScope stage("Duplicando iso", 0);
    const uint64_t size = copy.size();
    int64_t shown = -1;
    for (;;) {
        // A failed copy also ends: its error first.
        std::string error = copy.error();
        if (!error.empty()) throw Error(error);
        if (copy.finished()) break;
        // 100 only once the copy is complete, below.
        int64_t percent = size ? static_cast<int64_t>(copy.copiedBytes() * 100 / size) : 100;
        if (percent != shown && percent < 100) Progress::update(percent, 100);
        shown = percent;
        copy.waitForProgress(std::chrono::milliseconds(100));
        checkCancel();
    }
    Progress::update(100, 100);
}

void FS::finishOutput() {
    // The translation is unpacked while the jobs read it: one that could
    // not be unpacked to its end leaves no run done either.
    if (auto* archive = dynamic_cast<PFS*>(patch.get())) waitUntilUnpacked(*archive);
    auto* image = dynamic_cast<Iso*>(output.get());
    auto* overlap = image ? dynamic_cast<OverlapImageStream*>(image->image.get()) : nullptr;
    if (overlap) waitForCopy(*overlap->copy());
}

// A cancelled copy leaves the bytes copied so far and its record, from
// which openOutput resumes.
void FS::duplicate(const std::string& source, const std::string& destination) {
    checkDistinct(source, destination);
    std::shared_ptr<BackgroundCopy> copy = startCopy(source, destination, false);
    if (copy) waitForCopy(*copy);
}

void FS::checkDistinct(const std::string& source, const std::string& destination) {
    bool same = source == destination || absoluteForm(source) == absoluteForm(destination);
    if (!same) {
        // Links, and on hosts whose names ignore letter case, names that
        // differ only in case: the file system knows they are one file.
        std::error_code error;
        same = fs::equivalent(platform::hostPath(source), platform::hostPath(destination), error) && !error;
    }
    if (same) throw Error("El archivo de origen y de destino no debe coincidir.");
}

uint64_t FS::imageSize(const ContainerPtr& imageSet) {
    if (auto* image = dynamic_cast<Iso*>(imageSet.get())) return image->image->size();
    return imageSet->size();
}

void FS::closeImage(const ContainerPtr& imageSet) {
    if (auto* image = dynamic_cast<Iso*>(imageSet.get())) {
        if (image->image) image->image->close();
    } else if (imageSet) {
        imageSet->close();
    }
}

bool isUndub() { return static_cast<int64_t>(FS::input->get("TO7EV.CVM")->size()) > kUndubEventSize; }

std::unique_lock<std::recursive_mutex> FS::lockPatchFor(const FileContainer& member) {
    waitForEntryBytes(member);
    return std::unique_lock<std::recursive_mutex>(archiveLock);
}

std::vector<uint8_t> FS::readPatch(std::string_view path) {
    if (!patch) throw Error("The patch archive is not loaded");
    // The archive's tree is fixed once loaded: finding the entry takes no lock.
    ContainerPtr entry = patch->get(path);
    std::unique_lock<std::recursive_mutex> hold = lockPatchFor(*entry);
    std::vector<uint8_t> bytes = entry->readAll();
    entry->close();
    return bytes;
}

void FS::actionLog(std::string_view tag, int number, std::string_view detail) {
    if (!actionLogFile) {
        std::error_code ignored;  // the program entry normally made it already
        std::filesystem::create_directory("logs", ignored);
        actionLogFile = std::fopen("logs/action.log", "wb");
        if (!actionLogFile) throw Error(strprintf("Can't create 'logs/action.log': %s", std::strerror(errno)));
    }
    std::string line(tag);
    line += strprintf("(%d):", number);
    line += detail;
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), actionLogFile) != line.size() || std::fflush(actionLogFile) != 0)
        throw Error("Can't write 'logs/action.log'");
}

}  // namespace quorvex
