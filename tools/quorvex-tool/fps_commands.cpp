// fps2 / fps3: list the members of the game's two archive formats, one line
// per member in table order: index, start, length and the member's type
// (FPS2) or name (FPS3), separated by TABs.
#include <memory>

#include "command.h"
#include "util/error.h"
#include "util/fps2.h"
#include "util/fps3.h"
#include "util/vfs/file_stream.h"

namespace quorvex::tool {

namespace {

void writeLine(const std::string& line) {
    writeStdout(line.data(), line.size());
    writeStdout("\n", 1);
}

StreamPtr openArchiveFile(const Args& args) {
    if (args.size() != 2 || args[0] != "ls") throw UsageError();
    return std::make_shared<BufferedFileStream>(args[1], FileMode::Read);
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

const ToolCommand fps2Command("fps2", "  quorvex-tool fps2 ls FILE                      list an FPS2 archive's members",
                              [](const Args& args) {
                                  Fps2Archive archive(openArchiveFile(args));
                                  return listMembers<Fps2Entry>(archive);
                              });

const ToolCommand fps3Command("fps3", "  quorvex-tool fps3 ls FILE                      list an FPS3 archive's members",
                              [](const Args& args) {
                                  Fps3Archive archive(openArchiveFile(args));
                                  return listMembers<Fps3Entry>(archive);
                              });

}  // namespace

}  // namespace quorvex::tool
