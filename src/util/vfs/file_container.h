// The uniform tree through which every job reaches data: host directories,
// disc images and the containers inside them, the patch archive and the
// game's archives are all FileContainer nodes. A job names a file by a path
// ("root/OV_PDVD_BTL_US.OVL"), resolves it with `get`, and reads, copies or
// overwrites it without knowing what kind of node it is.
//
// Nodes are always owned by shared pointers (make them with std::make_shared).
// Containers take no locks; see the archive lock for the one shared tree.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

class FileContainer;
using ContainerPtr = std::shared_ptr<FileContainer>;

// One report of `regenerate` to its progress callback: made before an entry
// is copied and, with `failed` set, once more after its copy failed.
struct RegenerateStep {
    std::string name;
    int index = 0;          // among all children, nameless ones included
    int count = 0;          // the number of children
    uint64_t position = 0;  // where in the image the entry goes
    uint64_t imageSize = 0;
    bool failed = false;
    bool operator==(const RegenerateStep&) const = default;
};

// Hears of a repacking's progress, and only that: what failed comes back in
// the result. A callback that throws (a cancelled run) stops the repacking
// there: the record of the entry it was told of is not written. An empty
// function means no callback.
using RegenerateProgress = std::function<void(const RegenerateStep&)>;

// An entry a repacking could not copy; its record now has size 0. The
// reason is the error that stopped the copy, and names the entry.
struct RegenerateFailure {
    std::string name;
    std::string reason;
    bool operator==(const RegenerateFailure&) const = default;
};

struct RegenerateResult {
    std::vector<RegenerateFailure> failures;  // in directory order

    // "'A', 'B' (reason of A; reason of B)", for a message that says what
    // could not be written and why.
    std::string describeFailures() const;
};

class FileContainer : public std::enable_shared_from_this<FileContainer> {
public:
    explicit FileContainer(std::string name = {}) : name(std::move(name)) {}
    FileContainer(const FileContainer&) = delete;
    FileContainer& operator=(const FileContainer&) = delete;
    virtual ~FileContainer();

    virtual const std::vector<ContainerPtr>& children();
    virtual std::string kindName() const { return "FileContainer"; }
    virtual bool isOpen() const;
    virtual uint64_t size();
    // Grafts `target` under `name`; the mount node's parent is not set.
    virtual ContainerPtr mount(const std::string& mountName, ContainerPtr target);

    virtual void copyTo(Stream& destination);
    void copyTo(FileContainer& destination);
    void copyFrom(const StreamPtr& source);
    void copyFrom(FileContainer& source);

    virtual std::vector<uint8_t> rawBuffer();
    StreamPtr toMemory();
    std::vector<uint8_t> readAll();

    virtual void add(ContainerPtr child);
    // Resolves a path of "/"-separated names from this node: "." stays, ".."
    // goes to the parent (a root stays where it is), any other name is a
    // child, or what onMissing makes of it. A path that ends on a root not
    // owned by a shared pointer fails as not found.
    ContainerPtr get(std::string_view path);
    // The first child of exactly that name, or null. Constant time however
    // many children there are: a large child list gets an index by name,
    // kept up to date as children are added. Children keep their names once
    // they are in a list. Safe to call from several threads at once on a
    // tree that no one changes (the patch archive).
    virtual ContainerPtr findChild(std::string_view wanted);
    virtual ContainerPtr onMissing(const std::string& missing, std::string_view rest, bool create);
    ContainerPtr getChild(const std::string& wanted, std::string_view rest);
    // Visits the children in order; stops at the first non-zero result.
    int forEach(const std::function<int(const ContainerPtr&)>& visitor);

    // Copies `source` (kept at its position) over the content in place and
    // returns how many bytes were written. Nothing is truncated; the base
    // node ignores `bounded`.
    virtual uint64_t overwrite(Stream& source, bool bounded);
    uint64_t overwrite(FileContainer& source, bool bounded);

    virtual bool isFile();
    // A stream put in place of the content (an archive member replaced
    // before its archive is rebuilt); rewound to 0.
    void setStream(StreamPtr stream);
    // The replacement stream when open; else the cached stream, rewound;
    // else a fresh one from realopen, cached. The mode matters only then.
    StreamPtr open(FileMode mode);
    virtual bool exists(const std::string& childName);
    // Closes the cached stream; the replacement stream is left alone.
    void close();
    virtual StreamPtr realopen(FileMode mode);
    // Lays the node's top-level files out again, taking their content from
    // `source`. Only a disc image can; any other node fails, naming itself.
    virtual RegenerateResult regenerate(FileContainer& source, const RegenerateProgress& progress);

    FileContainer* parent = nullptr;
    std::string name;

protected:
    std::vector<ContainerPtr> childList_;
    StreamPtr stream_;
    StreamPtr replacement_;

    friend class MountContainer;

private:
    struct NameIndex;
    // Made on the first lookup in a list long enough to need it.
    std::atomic<NameIndex*> nameIndex_{nullptr};
};

// Shows `target` under a name inside another tree; resolution, listing,
// existence, opening and regeneration are the target's, while streams opened
// through the mount are cached in the mount node.
class MountContainer : public FileContainer {
public:
    MountContainer(std::string name, ContainerPtr target)
        : FileContainer(std::move(name)), target_(std::move(target)) {}

    const std::vector<ContainerPtr>& children() override { return target_->children(); }
    ContainerPtr onMissing(const std::string& missing, std::string_view rest, bool create) override {
        return target_->onMissing(missing, rest, create);
    }
    bool exists(const std::string& childName) override { return target_->exists(childName); }
    ContainerPtr findChild(std::string_view wanted) override { return target_->findChild(wanted); }
    StreamPtr realopen(FileMode mode) override;
    RegenerateResult regenerate(FileContainer& source, const RegenerateProgress& progress) override {
        return target_->regenerate(source, progress);
    }

    const ContainerPtr& target() const { return target_; }

private:
    ContainerPtr target_;
};

// The C++ name of a node's dynamic type, for diagnostics.
std::string qualifiedTypeName(const FileContainer& node);

}  // namespace quorvex
