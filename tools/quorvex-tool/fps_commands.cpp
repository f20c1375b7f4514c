// fps2 / fps3: the game's two archive formats.
//   ls FILE      one line per member in table order: index, start, length
//                and the member's type (FPS2) or name (FPS3), TAB-separated
//   x FILE DIR   every member's bytes into DIR: FPS2 members under their
//                index (types repeat), FPS3 members under their name
#include <filesystem>
#include <memory>
#include <set>

#include "command.h"
#include "util/error.h"
#include "util/fps2.h"
#include "util/fps3.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/stream.h"

namespace quorvex::tool {

namespace {

void writeLine(const std::string& line) {
    writeStdout(line.data(), line.size());
    writeStdout("\n", 1);
}

StreamPtr openArchiveFile(const Args& args) {
    bool list = args.size() == 2 && args[0] == "ls";
    bool extract = args.size() == 3 && args[0] == "x";
    if (!list && !extract) throw UsageError();
    return std::make_shared<BufferedFileStream>(args[1], FileMode::Read);
}

// An FPS3 member name comes from the file: only a plain file name may
// become a host file name, and two members may not share one.
void checkMemberNames(const std::vector<std::string>& names) {
    std::set<std::string> seen;
    for (const std::string& name : names) {
        bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
        if (!plain) throw Error(strprintf("Member name can't be a file name: '%s'", name.c_str()));
        if (!seen.insert(name).second) throw Error(strprintf("Two members share the name '%s'", name.c_str()));
    }
}

// Each member takes its file name only once completely written.
int extractMembers(FileContainer& archive, const std::vector<std::string>& names, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const auto& members = archive.children();
    for (size_t i = 0; i < members.size(); ++i) {
        StreamPtr in = members[i]->open(FileMode::Read);
        auto out = FileStream::createStaged(std::filesystem::path(dir) / names[i]);
        copyStream(*out, *in);
        out->close();
        members[i]->close();
    }
    return 0;
}

template <typename Entry>
int listMembers(FileContainer& archive) {
    int index = 0;
    for (const ContainerPtr& child : archive.children()) {
        const auto& entry = static_cast<const Entry&>(*child);
        writeLine(strprintf("%d\t%u\t%u\t", index++, entry.start, entry.length) + entry.name);
    }
    return 0;
}

const ToolCommand fps2Command("fps2",
                              "  quorvex-tool fps2 ls FILE                      list an FPS2 archive's members\n"
                              "  quorvex-tool fps2 x FILE DIR                   extract the members, named by index",
                              [](const Args& args) {
                                  auto archive = std::make_shared<Fps2Archive>(openArchiveFile(args));
                                  if (args[0] == "ls") return listMembers<Fps2Entry>(*archive);
                                  std::vector<std::string> names;
                                  for (size_t i = 0; i < archive->children().size(); ++i)
                                      names.push_back(std::to_string(i));
                                  return extractMembers(*archive, names, args[2]);
                              });

const ToolCommand fps3Command("fps3",
                              "  quorvex-tool fps3 ls FILE                      list an FPS3 archive's members\n"
                              "  quorvex-tool fps3 x FILE DIR                   extract the members, named by name",
                              [](const Args& args) {
                                  auto archive = std::make_shared<Fps3Archive>(openArchiveFile(args));
                                  if (args[0] == "ls") return listMembers<Fps3Entry>(*archive);
                                  std::vector<std::string> names;
                                  for (const ContainerPtr& member : archive->children()) names.push_back(member->name);
                                  checkMemberNames(names);
                                  return extractMembers(*archive, names, args[2]);
                              });

}  // namespace

}  // namespace quorvex::tool
