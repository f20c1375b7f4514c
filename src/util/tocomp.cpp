#include "util/tocomp.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "util/error.h"

namespace quorvex::tocomp {

namespace {

// Zero-fills bytes in a way the compiler may not drop as dead stores just
// before the buffer is released: a plain fill followed by a barrier that
// claims to read the memory, or a volatile byte loop where there is none.
void wipe(std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
#if defined(__GNUC__) || defined(__clang__)
    std::memset(bytes.data(), 0, bytes.size());
    asm volatile("" : : "r"(bytes.data()) : "memory");
#else
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
#endif
}

// A zero-filled array of `size` bytes; an allocation failure becomes the
// codec's ERROR_MALLOC.
std::vector<uint8_t> allocate(uint64_t size) {
    try {
        if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
            if (size > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
        }
        return std::vector<uint8_t>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    raiseOnError(ERROR_MALLOC);
    return {};
}

// A temporary copy of a stream's bytes, wiped and released when it goes out
// of scope: after use, and on every failure, a failed read included.
struct StreamCopy {
    std::vector<uint8_t> bytes;

    StreamCopy() = default;
    ~StreamCopy() { wipe(bytes); }
    StreamCopy(const StreamCopy&) = delete;
    StreamCopy& operator=(const StreamCopy&) = delete;

    // The whole content: read from position 0, the stream put back at 0.
    void readWhole(Stream& stream) {
        stream.setPosition(0);
        bytes = allocate(stream.size());
        stream.readExact(bytes.data(), bytes.size());
        stream.setPosition(0);
    }
};

}  // namespace

void raiseOnError(int code) {
    switch (code) {
        case kOk:
            return;
        case ERROR_FILE_IN:
            throw Error("ERROR_FILE_IN");
        case ERROR_FILE_OUT:
            throw Error("ERROR_FILE_OUT");
        case ERROR_MALLOC:
            throw Error("ERROR_MALLOC");
        case ERROR_BAD_INPUT:
            throw Error("ERROR_BAD_INPUT");
        case ERROR_UNKNOWN_VERSION:
            throw Error("ERROR_UNKNOWN_VERSION");
        case ERROR_FILES_MISMATCH:
            throw Error("ERROR_FILES_MISMATCH");
        default:
            throw Error("Unknown error");
    }
}

std::vector<uint8_t> compress(std::span<const uint8_t> data, int type) {
    if (maxMatchLength(type) == 0) raiseOnError(ERROR_UNKNOWN_VERSION);
    const uint64_t n = data.size();
    if (n > std::numeric_limits<uint32_t>::max())
        throw Error(strprintf("Data too large for compressing: %llu bytes", static_cast<unsigned long long>(n)));

    // All literals is the worst case: one flag byte per eight input bytes.
    const uint64_t capacity = 9 * n / 8 + 9;
    std::vector<uint8_t> result = allocate(kHeaderSize + capacity);
    size_t bodySize = 0;
    raiseOnError(encodeBody(type, data, std::span<uint8_t>(result).subspan(kHeaderSize), bodySize));
    if (bodySize > std::numeric_limits<uint32_t>::max())
        throw Error(strprintf("Data too large for compressing: %llu bytes", static_cast<unsigned long long>(n)));
    result[0] = static_cast<uint8_t>(type);
    storeU32(&result[1], static_cast<uint32_t>(bodySize));
    storeU32(&result[5], static_cast<uint32_t>(n));
    result.resize(kHeaderSize + bodySize);
    return result;
}

std::vector<uint8_t> decompress(std::span<const uint8_t> data) {
    if (data.size() < kHeaderSize) throw Error("Insufficient data for decompressing");
    const uint64_t bodySize = loadU32(&data[1]);
    if (kHeaderSize + bodySize > data.size()) throw Error("Insufficient data for decompressing");
    const int type = data[0];
    if (maxMatchLength(type) == 0) raiseOnError(ERROR_UNKNOWN_VERSION);

    std::vector<uint8_t> result = allocate(loadU32(&data[5]));
    size_t produced = 0;
    raiseOnError(decodeBody(type, data.subspan(kHeaderSize, static_cast<size_t>(bodySize)), result, produced));
    return result;
}

std::vector<uint8_t> compressStream(Stream& stream, int type) {
    StreamCopy copy;
    copy.readWhole(stream);
    return compress(copy.bytes, type);
}

std::vector<uint8_t> decompressStream(Stream& stream) {
    StreamCopy copy;
    copy.readWhole(stream);
    return decompress(copy.bytes);
}

std::vector<uint8_t> readWhole(Stream& stream) {
    StreamCopy copy;
    copy.readWhole(stream);
    return std::move(copy.bytes);
}

std::vector<uint8_t> decompressWiped(std::vector<uint8_t> bytes) {
    StreamCopy copy;
    copy.bytes = std::move(bytes);
    return decompress(copy.bytes);
}

std::shared_ptr<MemoryStream> decompressToMemory(Stream& stream) {
    return std::make_shared<MemoryStream>(decompressStream(stream));
}

void writeCompressed(Stream& stream, std::span<const uint8_t> data) {
    const std::vector<uint8_t> packed = compress(data, 3);
    stream.writeExact(packed.data(), packed.size());
}

}  // namespace quorvex::tocomp
