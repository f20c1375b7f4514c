// quorvex-tool comp: the game's compression on host files.
//   comp pack [-t 1|3] IN OUT    compress IN into OUT (type 3 unless -t 1)
//   comp unpack IN OUT           decompress IN into OUT
// OUT takes its name only once completely written, so a failed run never
// leaves a half-written file behind.
#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "util/error.h"
#include "util/tocomp.h"
#include "util/vfs/file_stream.h"

namespace quorvex::tool {

namespace {

// A host file's bytes, read in large blocks straight into a buffer that is
// not zero-filled first: the codec works on the bytes as they lie.
struct InputFile {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    explicit InputFile(const std::string& path) {
        FileStream in(path, FileMode::Read);
        const uint64_t length = in.size();
        if (length > std::numeric_limits<size_t>::max()) throw Error(strprintf("'%s' is too large", path.c_str()));
        size = static_cast<size_t>(length);
        bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        for (size_t done = 0; done < size;) {
            const size_t got = in.read(bytes.get() + done, std::min(size - done, kCopyBlockSize));
            if (got == 0) throw Error(strprintf("'%s' ended after %zu of %zu bytes", path.c_str(), done, size));
            done += got;
        }
    }
    std::span<const uint8_t> span() const { return {bytes.get(), size}; }
};

void writeOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    auto out = FileStream::createStaged(path);
    for (size_t done = 0; done < bytes.size();) {
        const size_t count = std::min(bytes.size() - done, kCopyBlockSize);
        out->writeExact(bytes.data() + done, count);
        done += count;
    }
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
    writeOutput(paths[1], tocomp::compress(InputFile(paths[0]).span(), type));
    return 0;
}

int unpack(const Args& args) {
    if (args.size() != 2) throw UsageError();
    writeOutput(args[1], tocomp::decompress(InputFile(args[0]).span()));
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
