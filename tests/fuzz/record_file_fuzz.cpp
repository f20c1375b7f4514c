// Parses the fuzz bytes as a text-record file of the battle translation and
// as an enemy list, and encodes every record read: errors are fine, crashes
// and hangs are not. Every record encodes to exactly its 288 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/btl_common.h"
#include "jobs/btl_enm.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        TextRecords records = readRecordFile(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& [offset, record] : records) {
            if (record.first.find('\r') != std::string::npos) std::abort();
            try {
                PatchedMemoryStream target;
                writeTextRecords(target, {{offset % 4096, record}});
                if (target.size() != offset % 4096 + kTextRecordSize) std::abort();
            } catch (const Error&) {
                // A tag the encoder refuses.
            }
        }
    } catch (const Error&) {
    }
    try {
        MemoryStream list(std::vector<uint8_t>(data, data + size));
        EnemyNames names = parseEnemyNames(list);
        int32_t expected = 0;
        for (const auto& [number, name] : names)
            if (number != expected++) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
