// pfs pack / ls / cat and embed: building and reading patch archives and
// movie packs, and building the program's embedded archive image. Files are
// streamed in blocks, never loaded whole (movie packs are large).
#include <algorithm>
#include <cstdio>

#include "app/patch_jobs.h"
#include "command.h"
#include "util/error.h"
#include "util/pfs.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::tool {

namespace {

// Removes every occurrence of `flag`; true when there was one.
bool takeFlag(Args& args, const std::string& flag) {
    auto end = std::remove(args.begin(), args.end(), flag);
    bool found = end != args.end();
    args.erase(end, args.end());
    return found;
}

std::shared_ptr<PFS> openArchive(const std::string& file, bool movie) {
    StreamPtr stream = std::make_shared<BufferedFileStream>(file, FileMode::Read, 8192);
    if (movie) stream = std::make_shared<MovieDeCrypt>(stream);
    return std::make_shared<PFS>(stream);
}

int pack(const std::string& dir, const std::string& out, bool movie) {
    std::vector<PfsInput> inputs = collectPfsInputs({dir});
    // Written under a temporary name: a failed pack leaves no archive.
    StreamPtr file = FileStream::createStaged(out);
    StreamPtr target = movie ? std::make_shared<MovieEnCrypt>(file) : file;
    writePFS(*target, inputs);
    target->flush();
    target->close();
    return 0;
}

int list(const std::string& file, bool movie) {
    auto archive = openArchive(file, movie);
    for (const auto& entry : archive->entries) {
        std::string line = strprintf("%c\t%u\t%u\t", entry->isDirectory ? 'D' : 'F', entry->offset, entry->length);
        line += entry->path;
        line += '\n';
        writeStdout(line.data(), line.size());
    }
    return 0;
}

int cat(const std::string& file, const std::string& path, bool movie) {
    auto archive = openArchive(file, movie);
    ContainerPtr node = archive->get(path);
    if (!node->isFile()) throw Error(strprintf("'%s' is a directory", path.c_str()));
    StreamPtr stream = node->open(FileMode::Read);
    std::vector<uint8_t> block(kCopyBlockSize);
    while (size_t n = stream->read(block.data(), block.size())) writeStdout(block.data(), n);
    node->close();
    return 0;
}

int pfsCommand(const Args& given) {
    Args args = given;
    bool movie = takeFlag(args, "--movie");
    if (args.size() == 3 && args[0] == "pack") return pack(args[1], args[2], movie);
    if (args.size() == 2 && args[0] == "ls") return list(args[1], movie);
    if (args.size() == 3 && args[0] == "cat") return cat(args[1], args[2], movie);
    throw UsageError();
}

int embedCommand(const Args& args) {
    if (args.size() < 2) throw UsageError();
    std::vector<std::filesystem::path> dirs(args.begin() + 1, args.end());
    std::vector<PfsInput> inputs = collectPfsInputs(dirs);
    // The whole archive is built in memory, as the program holds it; refuse
    // early what the program could not unpack.
    uint64_t planned = kPfsRecordsOffset;
    for (const PfsInput& input : inputs) planned += kPfsMinRecordSize + input.path.size() + input.length;
    if (planned > kLzmaMaxOutput)
        throw Error(strprintf("The archive would be %llu bytes; the embedded archive holds at most %llu",
                              static_cast<unsigned long long>(planned),
                              static_cast<unsigned long long>(kLzmaMaxOutput)));
    MemoryStream plain;
    // The program unpacks the archive while its jobs read it: their files
    // first, in the order the run needs them.
    writePFS(plain, inputs, patchArchiveReadOrder());
    std::vector<uint8_t> image = buildEmbeddedImage(plain.data());
    auto file = FileStream::createStaged(args[0]);
    file->writeExact(image.data(), image.size());
    file->close();
    return 0;
}

const ToolCommand pfsTool("pfs",
                          "quorvex-tool pfs pack DIR OUT [--movie]          build an archive (--movie: scrambled "
                          "as a movie pack)\n"
                          "quorvex-tool pfs ls FILE [--movie]               list an archive\n"
                          "quorvex-tool pfs cat FILE PATH [--movie]         an entry's bytes to standard output\n",
                          pfsCommand);
const ToolCommand embedTool("embed",
                            "quorvex-tool embed OUT DIR...                    build the embedded archive image "
                            "from directories\n",
                            embedCommand);

}  // namespace

}  // namespace quorvex::tool
