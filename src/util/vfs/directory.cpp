#include "util/vfs/directory.h"

#include <filesystem>

#include "util/error.h"
#include "util/platform/files.h"
#include "util/vfs/file_stream.h"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

std::string defaultName(const std::string& path) {
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

Directory::Directory(std::string hostPath, std::string nodeName)
    : FileContainer(nodeName.empty() ? defaultName(hostPath) : std::move(nodeName)), path(std::move(hostPath)) {}

const std::vector<ContainerPtr>& Directory::children() {
    if (!listed_) {
        std::vector<ContainerPtr> listed;
        // A listing that fails is not taken: the error names the directory,
        // and a later call (once the host directory is there) lists afresh
        // instead of finding the node empty for good.
        try {
            for (const fs::directory_entry& entry : fs::directory_iterator(platform::hostPath(path))) {
                std::string entryName = platform::pathText(entry.path().filename());
                if (accept(entryName)) listed.push_back(createChild(path + "/" + entryName, entryName));
            }
        } catch (const fs::filesystem_error& error) {
            throw Error(strprintf("Can't list the directory '%s': %s", path.c_str(), error.code().message().c_str()));
        }
        listed_ = true;
        for (ContainerPtr& node : listed) node->parent = this;
        // Children added with `add` before the first listing come after it.
        listed.insert(listed.end(), childList_.begin(), childList_.end());
        listing_ = std::move(listed);
        childList_.clear();
    }
    if (!childList_.empty()) {
        listing_.insert(listing_.end(), childList_.begin(), childList_.end());
        childList_.clear();
    }
    return listing_;
}

ContainerPtr Directory::onMissing(const std::string& missing, std::string_view rest, bool) {
    std::string childPath = path + "/" + missing;
    if (!rest.empty()) {
        std::error_code ignored;  // it may exist already
        fs::create_directory(platform::hostPath(childPath), ignored);
    }
    // A detached node: it joins neither the children nor the listing.
    return std::make_shared<Directory>(childPath, missing);
}

bool Directory::isFile() {
    fs::file_status status = fs::status(platform::hostPath(path));
    if (!fs::exists(status)) throw Error(strprintf("'%s' doesn't exist", path.c_str()));
    return !fs::is_directory(status);
}

bool Directory::exists(const std::string& childName) {
    std::error_code ignored;
    return fs::exists(platform::hostPath(childName.empty() ? path : path + "/" + childName), ignored);
}

StreamPtr Directory::realopen(FileMode mode) {
    if (mode == FileMode::Create) return FileStream::createStaged(platform::hostPath(path));
    return std::make_shared<FileStream>(platform::hostPath(path), mode);
}

bool Directory::accept(const std::string&) { return true; }

ContainerPtr Directory::createChild(const std::string& childPath, const std::string& childName) {
    return std::make_shared<Directory>(childPath, childName);
}

ContainerPtr DirectorySVN::createChild(const std::string& childPath, const std::string& childName) {
    return std::make_shared<DirectorySVN>(childPath, childName);
}

}  // namespace quorvex
