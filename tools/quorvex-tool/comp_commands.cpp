// quorvex-tool comp: the game's compression on host files.
//   comp pack [-t 1|3] IN OUT    compress IN into OUT (type 3 unless -t 1)
//   comp unpack IN OUT           decompress IN into OUT
// OUT takes its name only once completely written, so a failed run never
// leaves a half-written file behind.
#include <string>
#include <vector>

#include "command.h"
#include "util/tocomp.h"
#include "util/vfs/file_stream.h"

namespace quorvex::tool {

namespace {

void writeOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    auto out = FileStream::createStaged(path);
    out->writeExact(bytes.data(), bytes.size());
    out->close();
}

int pack(const Args& args) {
    int type = 3;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-t") {
            if (++i == args.size()) throw UsageError();
            if (args[i] == "1")
                type = 1;
            else if (args[i] == "3")
                type = 3;
            else
                throw UsageError();
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            throw UsageError();
        } else {
            paths.push_back(args[i]);
        }
    }
    if (paths.size() != 2) throw UsageError();
    std::vector<uint8_t> packed;
    {
        FileStream in(paths[0], FileMode::Read);
        packed = tocomp::compressStream(in, type);
    }
    writeOutput(paths[1], packed);
    return 0;
}

int unpack(const Args& args) {
    if (args.size() != 2) throw UsageError();
    std::vector<uint8_t> data;
    {
        FileStream in(args[0], FileMode::Read);
        data = tocomp::decompressStream(in);
    }
    writeOutput(args[1], data);
    return 0;
}

const ToolCommand comp("comp",
                       "  quorvex-tool comp pack [-t 1|3] IN OUT     game compression (type 3 by default)\n"
                       "  quorvex-tool comp unpack IN OUT",
                       [](const Args& args) {
                           if (args.empty()) throw UsageError();
                           const Args rest(args.begin() + 1, args.end());
                           if (args[0] == "pack") return pack(rest);
                           if (args[0] == "unpack") return unpack(rest);
                           throw UsageError();
                       });

}  // namespace

}  // namespace quorvex::tool
