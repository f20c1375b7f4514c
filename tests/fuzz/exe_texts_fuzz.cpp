// Parses the fuzz bytes as each of the executable job's translation files:
// a pointer file, a text file, a titles or places file and a skit titles
// file. Errors are fine, crashes and hangs are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/exe/pointers.h"
#include "jobs/exe/tables.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        for (const exe::PointerLine& line : exe::parsePointerFile(text))
            if (line.refs.size() > size) std::abort();
    } catch (const Error&) {
    }
    try {
        for (const exe::TextFileItem& item : exe::parseTextFile(text))
            if (const auto* line = std::get_if<exe::TextLine>(&item); line && line->text.size() > size) std::abort();
    } catch (const Error&) {
    }
    try {
        MemoryStream stream(std::vector<uint8_t>(data, data + size));
        for (const auto& [group, entries] : exe::readDtexts(stream))
            for (const exe::dtext& entry : entries)
                if (entry.head.empty()) std::abort();
    } catch (const Error&) {
    }
    MemoryStream titles(std::vector<uint8_t>(data, data + size));
    if (exe::readSkitTitles(titles).size() > static_cast<size_t>(exe::kSkitCount)) std::abort();
    return 0;
}
