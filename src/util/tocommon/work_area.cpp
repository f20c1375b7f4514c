#include "util/tocommon/work_area.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/error.h"
#include "util/iso.h"
#include "util/tocommon/host_copy.h"
#include "util/tocommon/progress.h"

namespace quorvex {

namespace fs = std::filesystem;

ContainerPtr FS::input;
ContainerPtr FS::output;
std::shared_ptr<Directory> FS::temp;
ContainerPtr FS::patch;
std::FILE* FS::actionLogFile = nullptr;
std::recursive_mutex FS::archiveLock;

namespace {

// Closes the image file of a set and lets the set go. The mounted
// containers read through windows onto that file, so they close with it.
void release(ContainerPtr& imageSet) {
    if (!imageSet) return;
    FS::closeImage(imageSet);
    imageSet.reset();
}

// Whether the destination must be made from the source: it is missing or
// has another size. A size that can't be read leaves the decision as it is.
bool needsDuplicate(const std::string& source, const std::string& destination) {
    std::error_code error;
    if (!fs::exists(fs::path(destination), error)) return true;
    uint64_t destinationSize = fs::file_size(fs::path(destination), error);
    if (error) return false;
    uint64_t sourceSize = fs::file_size(fs::path(source), error);
    if (error) return false;
    return destinationSize != sourceSize;
}

// The path made absolute and lexically normal ("a/./b" and "a/c/../b" are
// "a/b"); the text itself when the host can't make it absolute.
fs::path absoluteForm(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    return error ? fs::path(path) : absolute.lexically_normal();
}

}  // namespace

void FS::makeWorkFolders() {
    for (const char* directory : {"temp", "logs", "temp/map", "temp/se", "temp/btl", "temp/root"}) {
        std::error_code ignored;  // typically: it exists already
        fs::create_directory(fs::path(directory), ignored);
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

ContainerPtr FS::setOrrathelIsos(const std::string& path, bool readOnly) {
    auto image = std::make_shared<Iso>(fs::path(path), readOnly);
    try {
        for (const OrrathelMount& mount : orrathelMounts) {
            ContainerPtr file = image->get(mount.file);
            StreamPtr stream = file->open(readOnly ? FileMode::Read : FileMode::ReadWrite);
            image->mount(mount.name, std::make_shared<Iso>(stream));
        }
    } catch (const std::exception& error) {
        // The jobs that need a missing mount fail later with "not found".
        logLine(strprintf("FS.setOrrathelIsos::error(%s)", error.what()));
    }
    return image;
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
    if (needsDuplicate(source, destination)) duplicate(source, destination);
    output = setOrrathelIsos(destination, false);
}

// Progress is reported before every step and a cancel honoured after it,
// as the copy of a whole disc takes a while. A cancelled copy leaves the
// bytes copied so far; the next run sees the wrong size and copies afresh.
// The last update (100) comes once the copy is complete.
void FS::duplicate(const std::string& source, const std::string& destination) {
    ProgressScope stage("Duplicando iso", 0);
    HostFileCopy copy{fs::path(source), fs::path(destination)};
    const uint64_t size = copy.sourceSize();
    while (copy.copied() < size) {
        Progress::update(static_cast<int64_t>(copy.copied() * 100 / size), 100);
        if (copy.step(kDuplicationBlock) == 0) break;
        checkCancel();
    }
    if (copy.copied() != size)
        throw Error(strprintf("'%s' ended after %llu of %llu bytes while it was copied", source.c_str(),
                              static_cast<unsigned long long>(copy.copied()), static_cast<unsigned long long>(size)));
    copy.finish();
    Progress::update(100, 100);
}

void FS::checkDistinct(const std::string& source, const std::string& destination) {
    bool same = source == destination || absoluteForm(source) == absoluteForm(destination);
    if (!same) {
        // Links, and on hosts whose names ignore letter case, names that
        // differ only in case: the file system knows they are one file.
        std::error_code error;
        same = fs::equivalent(fs::path(source), fs::path(destination), error) && !error;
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

std::vector<uint8_t> FS::readPatch(std::string_view path) {
    std::lock_guard<std::recursive_mutex> hold(archiveLock);
    if (!patch) throw Error("The patch archive is not loaded");
    ContainerPtr entry = patch->get(path);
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
