// quorvex-tool sb7: inspect the game's compiled scripts.
//   dump FILE    the listing (header, tables, functions, instructions)
//   texts FILE   the table strings, one per line in the form of a map's
//                line file (line i is table string i)
#include <cstdio>

#include "command.h"
#include "line_form.h"
#include "util/error.h"
#include "util/sb7.h"
#include "util/vfs/file_stream.h"

namespace quorvex::tool {

namespace {

// Standard output as a write-only stream, so that the listing and the
// diagnostics the listing prints directly keep their order.
class StdoutStream : public Stream {
public:
    size_t read(void*, size_t) override { throw Error("Standard output can't be read"); }
    size_t write(const void* buffer, size_t count) override {
        writeStdout(buffer, count);
        written_ += count;
        return count;
    }
    uint64_t seek(int64_t, SeekOrigin) override { throw Error("Standard output can't be positioned"); }
    uint64_t position() override { return written_; }
    uint64_t size() override { return written_; }
    bool isOpen() const override { return true; }
    void flush() override { std::fflush(stdout); }
    void close() override {}

private:
    uint64_t written_ = 0;
};

int sb7Command(const Args& args) {
    if (args.size() != 2 || (args[0] != "dump" && args[0] != "texts")) throw UsageError();
    auto file = std::make_shared<BufferedFileStream>(args[1], FileMode::Read);
    SB7 script(file);
    if (args[0] == "texts") {
        std::string lines;
        for (const PatchString& string : script.tableStrings) lines += lineForm(string.text, LineEnds::Stripped) + "\n";
        writeStdout(lines.data(), lines.size());
        return 0;
    }
    StdoutStream out;
    out.writeText(script.headerListing());
    script.dump(out);
    return 0;
}

const ToolCommand sb7(
    "sb7",
    "  quorvex-tool sb7 dump FILE                      the script listing (header, tables, functions, "
    "instructions)\n"
    "  quorvex-tool sb7 texts FILE                     the table strings, one per line as in a line file",
    sb7Command);

}  // namespace

}  // namespace quorvex::tool
