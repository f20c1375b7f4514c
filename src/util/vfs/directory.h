// A host directory tree as a FileContainer. Missing names resolve to nodes
// that can be created by opening them with Create, and missing directories
// on the way to a file are made as the path is resolved, so a job can write
// a new file below the work directory simply by resolving and opening it.
//
// Files opened with Create are written under a temporary name and take their
// final name when their stream is closed (see FileStream::createStaged).
#pragma once

#include "util/vfs/file_container.h"

namespace quorvex {

class Directory : public FileContainer {
public:
    // An empty name defaults to the part of `path` after its last separator.
    explicit Directory(std::string path, std::string name = {});

    const std::vector<ContainerPtr>& children() override;
    ContainerPtr onMissing(const std::string& missing, std::string_view rest, bool create) override;
    // True when the host path exists and is not a directory; an error when it
    // does not exist.
    bool isFile() override;
    bool exists(const std::string& childName) override;
    StreamPtr realopen(FileMode mode) override;

    // Whether a listed host entry becomes a child.
    virtual bool accept(const std::string& entryName);
    // The node made for a listed host entry.
    virtual ContainerPtr createChild(const std::string& childPath, const std::string& childName);

    const std::string path;

private:
    std::vector<ContainerPtr> listing_;
    bool listed_ = false;
};

// A development variant that hides version-control folders.
class DirectorySVN : public Directory {
public:
    using Directory::Directory;
    bool accept(const std::string& entryName) override { return entryName != ".svn"; }
    ContainerPtr createChild(const std::string& childPath, const std::string& childName) override;
};

}  // namespace quorvex
