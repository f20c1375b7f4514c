// iso: list, read and rewrite the files of a disc image or of a CVM
// container (recognised by its header). ls and cat never open the image for
// writing.
#include <cstdio>
#include <memory>

#include "command.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/vfs/directory.h"
#include "util/vfs/file_stream.h"

namespace quorvex::tool {

namespace {

using ull = unsigned long long;

// Depth first in directory order; nameless records (a directory itself and
// its parent) are not listed.
void list(FileContainer& directory, const std::string& path) {
    // Any child that is not an `IsoEntry` is skipped as well. The skip comes before the recursion,
    // since following a record for the directory itself or its parent could go round without end.
    for (const ContainerPtr& child : directory.children()) {
        auto* entry = dynamic_cast<IsoEntry*>(child.get());
        if (!entry || entry->name.empty()) continue;
        // The walk starts with an empty path, so a top-level file prints as "/NAME" and one inside
        // a directory as "/DIR/NAME".
        std::string childPath = path + "/" + entry->name;
        bool isDirectory = dynamic_cast<IsoDirectory*>(entry) != nullptr;
        std::string line = strprintf("%c\t%u\t%u\t%s\n", isDirectory ? 'D' : 'F', entry->record.extent(),
                                     entry->record.size(), childPath.c_str());
        writeStdout(line.data(), line.size());
        if (isDirectory) list(*entry, childPath);
    }
}

// The entry at PATH, which must be a file of the image itself. PATH may
// start with "/", as `iso ls` prints it.
IsoEntry& fileAt(Iso& image, const std::string& path) {
    // Leading slashes are all dropped: "//DIR/FILE" is looked up from index 2, "DIR/FILE" from 0.
    // An empty path or one of slashes alone names no file and is refused here.
    size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) throw Error(strprintf("'%s' is not a file of the image", path.c_str()));
    ContainerPtr node = image.get(std::string_view(path).substr(first));
    // The cast gives null for a directory or for any node of another kind, so only an `IsoFile`
    // gets past the check. The reference returned outlives `node`, so callers keep `image` alive
    // while they use it.
    auto* entry = dynamic_cast<IsoFile*>(node.get());
    if (!entry) throw Error(strprintf("'%s' is not a file of the image", path.c_str()));
    return *entry;
}

int isoLs(const Args& args) {
    if (args.size() != 1) throw UsageError();
    Iso image(args[0], true);
    list(image, "");
    return 0;
}

int isoCat(const Args& args) {
    if (args.size() != 2) throw UsageError();
    Iso image(args[0], true);
    StreamPtr content = fileAt(image, args[1]).open(FileMode::Read);
    std::vector<uint8_t> block(kCopyBlockSize);
    while (size_t n = content->read(block.data(), block.size())) writeStdout(block.data(), n);
    return 0;
}

int isoPut(const Args& args) {
    bool bounded = true;
    Args positional;
    // The flag may stand anywhere: "--unbounded IMAGE PATH FILE" and "IMAGE PATH FILE --unbounded"
    // give the same three positionals. Any other option counts as a positional and so fails the
    // count below.
    for (const std::string& arg : args) {
        if (arg == "--unbounded") bounded = false;
        else positional.push_back(arg);
    }
    if (positional.size() != 3) throw UsageError();
    Iso image(positional[0], false);
    // Opened before the overwrite starts, so an exception here comes before any of the entry's
    // bytes are replaced.
    FileStream source(positional[2], FileMode::Read);
    fileAt(image, positional[1]).overwrite(source, bounded);
    // Flushed and closed explicitly, so that an exception from either still reaches `main` and
    // becomes exit code 1.
    image.image->flush();
    image.image->close();
    return 0;
}

int isoRegen(const Args& args) {
    if (args.size() != 2) throw UsageError();
    Iso image(args[0], false);
    Directory source(args[1]);
    const RegenerateResult result = image.regenerate(source, nullptr);
    for (const RegenerateFailure& failure : result.failures)
        std::fprintf(stderr, "'%s' could not be copied from '%s'; its size is now 0 (%s)\n", failure.name.c_str(),
                     args[1].c_str(), failure.reason.c_str());
    // Reached with failures too: the files that were copied are kept, and the exit code 1 below
    // tells a script that some were not.
    image.image->flush();
    image.image->close();
    return result.failures.empty() ? 0 : 1;
}

int iso(const Args& args) {
    if (args.empty()) throw UsageError();
    // The subcommand is taken off first, so each handler counts only its own arguments: "iso ls
    // IMAGE" reaches `isoLs` with one.
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "ls") return isoLs(rest);
    if (args[0] == "cat") return isoCat(rest);
    if (args[0] == "put") return isoPut(rest);
    if (args[0] == "regen") return isoRegen(rest);
    throw UsageError();
}

const ToolCommand isoCommand("iso",
                             "  quorvex-tool iso ls IMAGE                        list every named entry\n"
                             "  quorvex-tool iso cat IMAGE PATH                  a file's bytes to standard output\n"
                             "  quorvex-tool iso put IMAGE PATH FILE [--unbounded]   replace a file in place\n"
                             "  quorvex-tool iso regen IMAGE DIR                 repack the image's top-level files "
                             "from DIR\n",
                             iso);

}  // namespace

}  // namespace quorvex::tool
