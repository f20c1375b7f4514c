// Parses the fuzz bytes as a "## POINTER" text file and as an offset-table
// container, reading every entry of the table: errors are fine, crashes and
// hangs are not. A table that reads is written again and must read back to
// the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/error.h"
#include "util/tocommon/formats/files.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        MemoryStream text(std::vector<uint8_t>(data, data + size));
        std::map<int32_t, std::string> entries = readPointerTexts(text);
        for (const auto& [number, body] : entries)
            if (!body.empty() && (body.back() == ' ' || body.back() == '\n' || body.back() == '\r')) std::abort();
    } catch (const Error&) {
    }

    auto stream = std::make_shared<MemoryStream>(std::vector<uint8_t>(data, data + size));
    std::vector<PTRSIZE> table;
    try {
        table = readPointerTable(stream);
    } catch (const Error&) {
        return 0;
    }
    std::vector<StreamPtr> copies;
    for (const PTRSIZE& entry : table) {
        if (uint64_t{entry.ptr} + entry.size > size) std::abort();
        std::vector<uint8_t> bytes = entry.stream->readBytes(entry.size);
        copies.push_back(std::make_shared<MemoryStream>(bytes));
    }
    auto rewritten = std::make_shared<MemoryStream>();
    writePointerTable(copies, *rewritten);
    rewritten->setPosition(0);
    std::vector<PTRSIZE> again = readPointerTable(rewritten);
    if (again.size() != table.size()) std::abort();
    for (size_t i = 0; i < table.size(); ++i) {
        // Entries come back padded to a multiple of 4 with zero bytes.
        if (again[i].size < table[i].size || again[i].size % 4 != 0 || again[i].ptr % 4 != 0) std::abort();
        table[i].stream->setPosition(0);
        std::vector<uint8_t> original = table[i].stream->readBytes(table[i].size);
        std::vector<uint8_t> copy = again[i].stream->readBytes(again[i].size);
        copy.resize(original.size());
        if (copy != original) std::abort();
    }
    return 0;
}
