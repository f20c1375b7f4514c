/*
 * Checks how nodes of a file tree are found by path, opened and listed, first on trees in memory
 * and then on host directories. A path is resolved one component at a time through children,
 * mounts and parents, and the node it ends on hands out a stream. That stream stays with the node
 * until it is closed, so several tests depend on the order of open, setStream and close. Directory
 * nodes work on a temporary directory, where the tests compare the node's view with what is on the
 * disk.
 */
#include "util/vfs/file_container.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <functional>

#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// A node holding bytes in memory, as an archive member or disc file would.
class MemoryFile : public FileContainer {
public:
    MemoryFile(std::string name, std::string content) : FileContainer(std::move(name)), content_(std::move(content)) {}
    bool isFile() override { return true; }
    // Each call returns a new stream over a copy of the content, so writes to a stream don't reach
    // content_. Create empties content_ for good, which lets a test tell from the size whether
    // this was called in that mode.
    StreamPtr realopen(FileMode mode) override {
        ++opens;
        if (mode == FileMode::Create) content_.clear();
        return std::make_shared<MemoryStream>(std::vector<uint8_t>(content_.begin(), content_.end()));
    }
    // Counts the calls of realopen, which shows whether open used the stream it already had.
    int opens = 0;

private:
    std::string content_;
};

std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// image/ with a file of its own and a mounted "root" tree holding A.TXT.
struct MountedTree {
    ContainerPtr image = std::make_shared<FileContainer>("image");
    ContainerPtr rootTree = std::make_shared<FileContainer>("TO7ROOT.CVM");
    // Kept under its own type so that tests can read opens, which the base class doesn't have.
    std::shared_ptr<MemoryFile> inner = std::make_shared<MemoryFile>("A.TXT", "inner");
    MountedTree() {
        image->add(std::make_shared<MemoryFile>("SLUS_213.86", "exe"));
        rootTree->add(inner);
        image->mount("root", rootTree);
    }
};

TEST(FileContainer, PathResolutionThroughMounts) {
    MountedTree t;
    // The mounted tree is reached under the name of the mount, and get returns the very node that
    // was added to it, not a wrapper.
    EXPECT_EQ(t.image->get("root/A.TXT"), t.inner);
    EXPECT_EQ(t.image->get("./root/A.TXT"), t.inner);
    EXPECT_EQ(t.image->get("../root/./A.TXT"), t.inner);  // ".." on a root stays on it
    // A mount node has no parent, so ".." below it stays inside the mounted tree.
    EXPECT_THROW(t.image->get("root/../SLUS_213.86"), Error);
    // From the mounted tree's root, ".." leads back to that same root, so A.TXT is found there.
    EXPECT_EQ(t.image->get("root/../A.TXT"), t.inner);
    EXPECT_EQ(textOf(t.image->get("SLUS_213.86")->readAll()), "exe");
    EXPECT_EQ(t.image->get("root")->children().size(), 1u);
    EXPECT_TRUE(t.image->get("root")->exists("A.TXT"));
    EXPECT_FALSE(t.image->get("root")->exists("B.TXT"));
    // The empty path counts as existing, although no child has that name.
    EXPECT_TRUE(t.image->exists(""));
}

TEST(FileContainer, MissingNamesAndUnopenableNodes) {
    MountedTree t;
    // The message names only the component that failed and the node it was looked up in. That node
    // goes by the mounted tree's own name, not by "root".
    try {
        t.image->get("root/NOPE.BIN");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "File 'NOPE.BIN' doesn't exists in 'TO7ROOT.CVM'");
    }
    EXPECT_THROW(t.image->get("root//A.TXT"), Error);  // an empty component is a name like any other
    // A plain FileContainer can be a branch of the tree but has no content to open. The error
    // carries the class name, which tells what kind of node was opened.
    try {
        t.image->open(FileMode::Read);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "realopen: Not Implemented (quorvex::FileContainer)");
    }
}

// Only a disc image has a layout to repack; every other node says so, and
// a mount answers for its target.
TEST(FileContainer, NodesThatHoldNoImageRefuseToRepackNamingThemselves) {
    MountedTree t;
    test::TempDir dir;
    // The host directory "map" is never created, so the refusal must come from the kind of node
    // alone. Its name is the last component of the path.
    auto host = std::make_shared<Directory>((dir / "map").string());
    auto source = std::make_shared<FileContainer>("src");
    const std::pair<ContainerPtr, const char*> cases[] = {
        {t.image, "Can't repack 'image': quorvex::FileContainer is no disc image"},
        {t.image->get("root"), "Can't repack 'TO7ROOT.CVM': quorvex::FileContainer is no disc image"},
        {host, "Can't repack 'map': quorvex::Directory is no disc image"},
    };
    for (const auto& [node, message] : cases) {
        // The counter shows that the refusal comes before any step is reported to the callback.
        int calls = 0;
        EXPECT_EQ(test::errorOf([&] { node->regenerate(*source, [&](const RegenerateStep&) { ++calls; }); }), message);
        EXPECT_EQ(calls, 0) << message;
    }
}

TEST(FileContainer, DotComponentsOnARootHeldByNoSharedPointer) {
    // A root made on the stack, as a tool makes the image it works on: a
    // path that leads back to it has no shared pointer to give.
    FileContainer root("disc");
    auto sub = std::make_shared<FileContainer>("SUB");
    auto file = std::make_shared<MemoryFile>("A.TXT", "a");
    root.add(sub);
    sub->add(file);
    // Each of these paths ends on the root itself. The error quotes the whole path as given, since
    // no single component was missing.
    const std::pair<const char*, const char*> cases[] = {
        {".", "File '.' doesn't exists in 'disc'"},
        {"..", "File '..' doesn't exists in 'disc'"},
        {"SUB/..", "File 'SUB/..' doesn't exists in 'disc'"},
        {"SUB/../.", "File 'SUB/../.' doesn't exists in 'disc'"},
        {"./SUB/../", "File './SUB/../' doesn't exists in 'disc'"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::errorOf([&] { root.get(c.first); }), c.second) << c.first;
    // Passing through the root is fine, because only the node at the end has to be returned as a
    // shared pointer.
    EXPECT_EQ(root.get("SUB/../SUB/./A.TXT"), file);
    EXPECT_EQ(root.get("SUB/A.TXT/.."), sub);
    EXPECT_EQ(file->get(".."), sub);
    // The path climbs from A.TXT to SUB and on to the stack root, where it ends. The message names
    // the node where the lookup started.
    EXPECT_EQ(test::errorOf([&] { file->get("../.."); }), "File '../..' doesn't exists in 'A.TXT'");
}

// Runs `action` on a thread with a stack of `bytes`, as small as the main
// thread's default on Windows.
void onSmallStack(size_t bytes, const std::function<void()>& action) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes. The action travels through the void pointer instead.
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&action)), 0);
    // The thread uses the caller's action and the locals it captured by reference, so it has to
    // finish before this function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(FileContainer, LongPathsTakeNoStackPerComponent) {
    auto top = std::make_shared<FileContainer>("top");
    auto sub = std::make_shared<FileContainer>("SUB");
    auto file = std::make_shared<MemoryFile>("A.TXT", "a");
    top->add(sub);
    sub->add(file);
    std::string path;
    // Gives 200000 components. On a stack of 1 MiB that leaves about 5 bytes for each, so a lookup
    // that called itself per component would overflow.
    for (int i = 0; i < 100000; ++i) path += "SUB/../";
    ContainerPtr found;
    std::string missing;
    // Results are stored in locals and compared after the thread has ended. The second path takes
    // the same long way but fails at its last component, which covers the error path too.
    onSmallStack(1 << 20, [&] {
        found = top->get(path + "SUB/A.TXT");
        missing = test::errorOf([&] { top->get(path + "SUB/NOPE.BIN"); });
    });
    EXPECT_EQ(found, file);
    EXPECT_EQ(missing, "File 'NOPE.BIN' doesn't exists in 'SUB'");
}

TEST(FileContainer, LookupsByNameInLongChildLists) {
    // Long enough to be looked up through the index; the lookups must give
    // what a walk over the children in order gives.
    auto node = std::make_shared<FileContainer>("many");
    // Keeps the nodes in the order they were added, so made[i] is the one expected for the name F
    // followed by i in four digits.
    std::vector<ContainerPtr> made;
    for (int i = 0; i < 1000; ++i) {
        made.push_back(std::make_shared<MemoryFile>(strprintf("F%04d", i), strprintf("%d", i)));
        node->add(made.back());
    }
    auto twin = std::make_shared<MemoryFile>("F0500", "twin");  // the first of equal names wins
    node->add(twin);
    EXPECT_EQ(node->get("F0000"), made[0]);
    EXPECT_EQ(node->get("F0999"), made[999]);
    EXPECT_EQ(node->get("F0500"), made[500]);
    // For a missing name findChild returns null, where get throws.
    EXPECT_EQ(node->findChild("F1000"), nullptr);
    EXPECT_FALSE(node->exists("F1000"));
    EXPECT_EQ(test::errorOf([&] { node->get("F1000"); }), "File 'F1000' doesn't exists in 'many'");
    // Children added after a lookup are found by the next one.
    auto late = std::make_shared<MemoryFile>("F1000", "late");
    // F1000 was looked up and missed just before, so this fails if the index isn't brought up to
    // date by add or keeps the miss.
    node->add(late);
    EXPECT_EQ(node->get("F1000"), late);
    EXPECT_TRUE(node->exists("F1000"));
    // Through a mount, and in a listed host directory.
    auto outer = std::make_shared<FileContainer>("outer");
    outer->mount("m", node);
    EXPECT_EQ(outer->get("m/F0042"), made[42]);
    test::TempDir dir;
    // Makes N000 to N099, so N100 below is the first name that doesn't exist.
    for (int i = 0; i < 100; ++i) test::writeFile(dir / strprintf("N%03d", i), strprintf("%d", i));
    auto host = std::make_shared<Directory>(dir.path().string());
    EXPECT_EQ(textOf(host->get("N077")->readAll()), "77");
    // Both ways of looking up must give the same node, otherwise a stream opened through one would
    // be unknown to the other.
    EXPECT_EQ(host->get("N077"), host->findChild("N077"));
    EXPECT_EQ(host->findChild("N100"), nullptr);
}

TEST(FileContainer, OpenCachesTheStreamWhateverTheMode) {
    MountedTree t;
    StreamPtr first = t.inner->open(FileMode::Read);
    // Moves away from the start so that the position of 0 below proves that the second open
    // rewinds the stream.
    first->setPosition(3);
    // The node is already open, so the mode has no effect here: realopen isn't called and the five
    // bytes of "inner" remain.
    StreamPtr second = t.inner->open(FileMode::Create);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->position(), 0u);
    EXPECT_EQ(t.inner->opens, 1);
    EXPECT_EQ(second->size(), 5u);  // not truncated
    // Closing drops the stream held by the node, so the next open has to call realopen again.
    t.inner->close();
    EXPECT_FALSE(t.inner->isOpen());
    t.inner->open(FileMode::Read);
    EXPECT_EQ(t.inner->opens, 2);
}

TEST(FileContainer, ReplacementStreamWinsUntilClosed) {
    MountedTree t;
    auto replacement = std::make_shared<MemoryStream>(std::vector<uint8_t>{'n', 'e', 'w'});
    // Starts at 2 to show that setStream rewinds the stream it is given.
    replacement->setPosition(2);
    t.inner->setStream(replacement);
    EXPECT_EQ(replacement->position(), 0u);
    EXPECT_EQ(t.inner->open(FileMode::Read), replacement);
    EXPECT_EQ(textOf(t.inner->readAll()), "new");
    t.inner->close();  // leaves the replacement alone
    EXPECT_TRUE(replacement->isOpen());
    // Closing the replacement itself is what ends its use. The node then goes back to its own
    // content, which was never changed.
    replacement->close();
    EXPECT_EQ(textOf(t.inner->readAll()), "inner");
}

TEST(FileContainer, MountedStreamsAreCachedInTheMountNode) {
    auto tree = std::make_shared<FileContainer>("outer");
    auto target = std::make_shared<MemoryFile>("disc", "data");
    ContainerPtr mount = tree->mount("m", target);
    // Opening through the mount prints a line to stdout, which is captured here and compared as
    // part of the behaviour.
    testing::internal::CaptureStdout();
    StreamPtr s = mount->open(FileMode::Read);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "realopen\n");
    // The stream belongs to the mount node alone. The target stays closed, so closing the target
    // would not be the way to release it.
    EXPECT_TRUE(mount->isOpen());
    EXPECT_FALSE(target->isOpen());
    EXPECT_EQ(s->size(), 4u);
}

TEST(FileContainer, ForEachStopsAtFirstNonZero) {
    auto node = std::make_shared<FileContainer>("n");
    for (const char* name : {"a", "b", "c"}) node->add(std::make_shared<FileContainer>(name));
    std::string seen;
    // A result of 0 goes on to the next child and any other value stops the walk and is returned.
    // Here "b" gives 7, so "c" is never visited.
    int result = node->forEach([&](const ContainerPtr& child) {
        seen += child->name;
        return child->name == "b" ? 7 : 0;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(seen, "ab");
    // The parent is a raw pointer set by add, so a child doesn't keep its parent alive.
    EXPECT_EQ(node->children()[0]->parent, node.get());
}

TEST(Directory, ResolvesCreatesAndCopies) {
    test::TempDir dir;
    fs::create_directories(dir / "temp/root");
    auto temp = std::make_shared<Directory>((dir / "temp").string());
    EXPECT_EQ(temp->name, "temp");

    // A name that isn't on the disk still gives a node, so that a new file can be created through
    // it.
    ContainerPtr file = temp->get("root/NEW.BIN");
    EXPECT_FALSE(fs::exists(dir / "temp/root/NEW.BIN"));
    StreamPtr out = file->open(FileMode::Create);
    out->writeText("abc");
    EXPECT_FALSE(fs::exists(dir / "temp/root/NEW.BIN"));  // written under a temporary name
    // Closing moves the written bytes to the final name. Until then, a reader of the directory
    // doesn't see the file.
    file->close();
    EXPECT_EQ(test::readText(dir / "temp/root/NEW.BIN"), "abc");
    EXPECT_TRUE(file->isFile());
    EXPECT_EQ(file->size(), 3u);

    // Directories on the way are made while resolving; the file only when opened.
    ContainerPtr deep = temp->get("x/y/z.dat");
    EXPECT_TRUE(fs::is_directory(dir / "temp/x/y"));
    EXPECT_FALSE(fs::exists(dir / "temp/x/y/z.dat"));
    // The copy is complete on the disk when copyFrom returns, with no close needed on the target.
    deep->copyFrom(*file);
    EXPECT_EQ(test::readText(dir / "temp/x/y/z.dat"), "abc");
    EXPECT_FALSE(file->isOpen());  // copyFrom closes the source's stream

    // Resolving accepts a name that isn't there, as above, but asking for its kind needs something
    // on the disk and throws.
    EXPECT_THROW(temp->get("nothing/here")->isFile(), Error);
}

TEST(Directory, ListingIsTakenOnce) {
    test::TempDir dir;
    test::writeFile(dir / "a", std::string("1"));
    auto node = std::make_shared<Directory>(dir.path().string());
    ASSERT_EQ(node->children().size(), 1u);
    // Written after the listing was taken, so children() doesn't show it, while exists and get
    // still find it on the host.
    test::writeFile(dir / "b", std::string("22"));
    EXPECT_EQ(node->children().size(), 1u);
    EXPECT_TRUE(node->exists("b"));
    EXPECT_EQ(textOf(node->get("b")->readAll()), "22");
    EXPECT_TRUE(node->exists(""));
    // An added node joins the listing already taken. The total is "a" and "extra", so getting "b"
    // above didn't put it in the list.
    node->add(std::make_shared<FileContainer>("extra"));
    EXPECT_EQ(node->children().back()->name, "extra");
    EXPECT_EQ(node->children().size(), 2u);
}

TEST(Directory, AFailedListingNamesTheDirectoryAndIsNotKept) {
    test::TempDir dir;
    // A node can be made for a directory that doesn't exist, and the error comes only when it is
    // listed.
    auto node = std::make_shared<Directory>((dir / "later").string());
    try {
        node->children();
        FAIL() << "listed a missing directory";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Can't list the directory '" + (dir / "later").string() + "': No such file or directory");
    }
    // Once the host directory is there, the node lists it.
    fs::create_directory(dir / "later");
    test::writeFile(dir / "later/f", std::string("x"));
    ASSERT_EQ(node->children().size(), 1u);
    EXPECT_EQ(node->children()[0]->name, "f");
    EXPECT_EQ(textOf(node->get("f")->readAll()), "x");
}

TEST(Directory, OverwriteInPlaceKeepsTheRest) {
    test::TempDir dir;
    test::writeFile(dir / "f", std::string("0123456789"));
    auto node = std::make_shared<Directory>(dir.path().string());
    ContainerPtr file = node->get("f");
    MemoryStream patch(std::vector<uint8_t>{'a', 'b', 'c'});
    // Set to 1 to show that overwrite takes the patch from its start, all 3 bytes, and puts the
    // position back afterwards.
    patch.setPosition(1);
    EXPECT_EQ(file->overwrite(patch, true), 3u);
    EXPECT_EQ(patch.position(), 1u);
    // Closed before the file is read back from the disk. The patch replaces "012", and the other
    // seven bytes keep their places.
    file->close();
    EXPECT_EQ(test::readText(dir / "f"), "abc3456789");
}

TEST(Directory, SvnVariantHidesVersionControl) {
    test::TempDir dir;
    fs::create_directories(dir / ".svn");
    // A second .svn one level down shows that the child nodes hide it too, not just the top one.
    fs::create_directories(dir / "sub/.svn");
    test::writeFile(dir / "sub/f", std::string("x"));
    auto node = std::make_shared<DirectorySVN>(dir.path().string());
    ASSERT_EQ(node->children().size(), 1u);
    EXPECT_EQ(node->children()[0]->name, "sub");
    EXPECT_EQ(node->children()[0]->children().size(), 1u);
}

}  // namespace
}  // namespace quorvex
