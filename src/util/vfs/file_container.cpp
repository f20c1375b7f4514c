#include "util/vfs/file_container.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define QUORVEX_HAVE_CXXABI 1
#endif

#include "util/error.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

std::string qualifiedTypeName(const FileContainer& node) {
    const char* raw = typeid(node).name();
#ifdef QUORVEX_HAVE_CXXABI
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return raw;
}

const std::vector<ContainerPtr>& FileContainer::children() { return childList_; }

bool FileContainer::isOpen() const { return stream_ && stream_->isOpen(); }

uint64_t FileContainer::size() {
    if (isOpen()) return stream_->size();
    uint64_t length = open(FileMode::ReadWrite)->size();
    close();
    return length;
}

ContainerPtr FileContainer::mount(const std::string& mountName, ContainerPtr target) {
    auto node = std::make_shared<MountContainer>(mountName, std::move(target));
    childList_.push_back(node);
    return node;
}

void FileContainer::copyTo(Stream& destination) {
    StreamPtr source = open(FileMode::ReadWrite);
    copyStream(destination, *source, true);
    destination.flush();
}

void FileContainer::copyTo(FileContainer& destination) {
    StreamPtr target = destination.open(FileMode::Create);
    copyTo(*target);
    destination.close();
}

void FileContainer::copyFrom(const StreamPtr& source) {
    StreamPtr target = open(FileMode::Create);
    copyStream(*target, *source, true);
    target->flush();
    close();
    source->close();
}

void FileContainer::copyFrom(FileContainer& source) { copyFrom(source.open(FileMode::ReadWrite)); }

std::vector<uint8_t> FileContainer::rawBuffer() { return readAll(); }

StreamPtr FileContainer::toMemory() {
    auto memory = std::make_shared<PatchedMemoryStream>();
    copyTo(*memory);
    memory->setPosition(0);
    return memory;
}

std::vector<uint8_t> FileContainer::readAll() {
    auto memory = std::static_pointer_cast<PatchedMemoryStream>(toMemory());
    std::vector<uint8_t> bytes = std::move(memory->buffer());
    memory->close();
    return bytes;
}

void FileContainer::add(ContainerPtr child) {
    child->parent = this;
    childList_.push_back(std::move(child));
}

ContainerPtr FileContainer::get(std::string_view path) {
    const std::string_view whole = path;
    // Resolved one component at a time in a loop: a path of any length
    // ("SUB/../SUB/../...") costs no stack.
    FileContainer* node = this;
    ContainerPtr current;  // `node` as a shared pointer, once one is known
    // Nodes made by onMissing are held by nobody else; they are kept alive
    // until the end, so that ".." from below one still has its parent.
    std::vector<ContainerPtr> made;
    for (;;) {
        const size_t slash = path.find('/');
        const std::string_view head = slash == std::string_view::npos ? path : path.substr(0, slash);
        const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (head == "..") {
            if (node->parent) {
                node = node->parent;
                current.reset();
            }
        } else if (head != ".") {
            ContainerPtr next = node->findChild(head);
            if (!next) {
                next = node->onMissing(std::string(head), rest, true);
                if (!next)
                    throw Error(
                        strprintf("File '%s' doesn't exists in '%s'", std::string(head).c_str(), node->name.c_str()));
                made.push_back(next);
            }
            current = std::move(next);
            node = current.get();
        }
        if (rest.empty()) break;
        path = rest;
    }
    if (current) return current;
    // A node reached by "." or ".." is returned as the shared pointer that
    // owns it. A root held by no shared pointer (one made on the stack) has
    // none to give: for the caller the path leads nowhere.
    if (ContainerPtr owned = node->weak_from_this().lock()) return owned;
    throw Error(strprintf("File '%s' doesn't exists in '%s'", std::string(whole).c_str(), name.c_str()));
}

ContainerPtr FileContainer::onMissing(const std::string& missing, std::string_view, bool) {
    throw Error(strprintf("File '%s' doesn't exists in '%s'", missing.c_str(), name.c_str()));
}

// Child lists shorter than this are searched from the start: cheaper than
// hashing, and no index to keep.
constexpr size_t kIndexedChildren = 16;

// The position of the first child of each name in one child list. Lists
// only grow at their end (add, a directory's listing), so new children are
// indexed as they appear; a list that shrank or changed its first child is
// indexed afresh. The keys view the children's own names.
struct FileContainer::NameIndex {
    std::mutex mutex;
    const std::vector<ContainerPtr>* list = nullptr;
    const FileContainer* first = nullptr;
    size_t indexed = 0;
    std::unordered_map<std::string_view, size_t> positions;
};

FileContainer::~FileContainer() { delete nameIndex_.load(std::memory_order_acquire); }

ContainerPtr FileContainer::findChild(std::string_view wanted) {
    const std::vector<ContainerPtr>& list = children();
    if (list.size() < kIndexedChildren) {
        for (const ContainerPtr& child : list) {
            if (child->name == wanted) return child;
        }
        return nullptr;
    }
    NameIndex* index = nameIndex_.load(std::memory_order_acquire);
    if (!index) {
        auto made = std::make_unique<NameIndex>();
        if (nameIndex_.compare_exchange_strong(index, made.get(), std::memory_order_acq_rel)) index = made.release();
    }
    std::lock_guard<std::mutex> hold(index->mutex);
    if (index->list != &list || list.size() < index->indexed || list.front().get() != index->first) {
        index->positions.clear();
        index->indexed = 0;
        index->list = &list;
        index->first = list.front().get();
    }
    for (; index->indexed < list.size(); ++index->indexed)
        index->positions.try_emplace(list[index->indexed]->name, index->indexed);
    auto found = index->positions.find(wanted);
    if (found == index->positions.end()) return nullptr;
    const ContainerPtr& child = list[found->second];
    return child->name == wanted ? child : nullptr;
}

ContainerPtr FileContainer::getChild(const std::string& wanted, std::string_view rest) {
    ContainerPtr match = findChild(wanted);
    if (!match) match = onMissing(wanted, rest, true);
    return rest.empty() ? match : match->get(rest);
}

int FileContainer::forEach(const std::function<int(const ContainerPtr&)>& visitor) {
    for (const ContainerPtr& child : children()) {
        if (int result = visitor(child)) return result;
    }
    return 0;
}

uint64_t FileContainer::overwrite(Stream& source, bool) {
    StreamPtr target = open(FileMode::ReadWrite);
    uint64_t before = target->position();
    copyStream(*target, source, true);
    return target->position() - before;
}

uint64_t FileContainer::overwrite(FileContainer& source, bool bounded) {
    uint64_t written = overwrite(*source.open(FileMode::ReadWrite), bounded);
    source.close();
    return written;
}

bool FileContainer::isFile() { return false; }

void FileContainer::setStream(StreamPtr stream) {
    replacement_ = std::move(stream);
    if (replacement_) replacement_->setPosition(0);
}

StreamPtr FileContainer::open(FileMode mode) {
    if (replacement_ && replacement_->isOpen()) return replacement_;
    if (isOpen()) {
        stream_->setPosition(0);
        return stream_;
    }
    stream_ = realopen(mode);
    return stream_;
}

bool FileContainer::exists(const std::string& childName) {
    return childName.empty() || findChild(childName) != nullptr;
}

void FileContainer::close() {
    if (isOpen()) stream_->close();
}

StreamPtr FileContainer::realopen(FileMode) {
    throw Error("realopen: Not Implemented (" + qualifiedTypeName(*this) + ")");
}

RegenerateResult FileContainer::regenerate(FileContainer&, const RegenerateProgress&) {
    throw Error("Can't repack '" + name + "': " + qualifiedTypeName(*this) + " is no disc image");
}

std::string RegenerateResult::describeFailures() const {
    std::vector<std::string> names;
    std::string reasons;
    for (const RegenerateFailure& failure : failures) {
        names.push_back(failure.name);
        if (!reasons.empty()) reasons += "; ";
        reasons += failure.reason;
    }
    return quotedList(names) + " (" + reasons + ")";
}

StreamPtr MountContainer::realopen(FileMode mode) {
    if (std::fputs("realopen\n", stdout) == EOF) throw Error("Can't write to standard output");
    return target_->realopen(mode);
}

}  // namespace quorvex
