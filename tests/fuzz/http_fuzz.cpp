// Any bytes as an HTTP response, and as a URL: errors are fine, crashes,
// hangs and unbounded allocations are not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "app/http.h"
#include "util/vfs/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvex;
    std::vector<uint8_t> bytes(data, data + size);
    MemoryStream response(bytes);
    try {
        HTTP::readResponse(response);
    } catch (const std::exception&) {
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        HttpTarget target = HTTP::parseUrl(text);
        HTTP::requestFor(target);
    } catch (const std::exception&) {
    }
    return 0;
}
