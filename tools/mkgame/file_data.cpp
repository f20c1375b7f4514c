/*
 * Turns a description of given bytes plus a seeded tail into real content, pushed through sinks or
 * read by position. ByteSink::data sends the given bytes and then the random part, block by block,
 * to the virtual write, so the file, memory and digest sinks get the same bytes. Each write adds
 * to written_, which FileSink also uses as the file offset when it allocates zeros. A FileSink
 * needs finish() after its last write. FileDataStream splits the content at the same point, so its
 * reads match what the sinks receive.
 */
#include "mkgame/file_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "util/platform/files.h"
#include "util/platform/md5.h"

namespace quorvex::mkgame {

namespace {

// SplitMix64's finaliser: a bijective mix of a 64-bit counter.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The multiplier is odd and mix is a bijection, so two different indices under one key never give
// the same word.
uint64_t word(uint64_t key, uint64_t index) { return mix(key + index * 0x9E3779B97F4A7C15ull); }

constexpr size_t kBlock = 1 << 20;

}  // namespace

void pseudoRandom(uint32_t seed, uint64_t offset, uint8_t* out, size_t count) {
    const uint64_t key = mix(0x51A3E00000000000ull ^ seed);
    // Offset 13 gives word 1 and skip 5: the first pass yields at most 3 bytes, and later passes
    // start on whole words.
    uint64_t index = offset / 8;
    size_t skip = static_cast<size_t>(offset % 8);
    while (count > 0) {
        uint64_t w = word(key, index++);
        uint8_t bytes[8];
        // Shifting takes the low byte first whatever the host's byte order, which keeps the files
        // identical across machines.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(w >> (8 * i));
        size_t take = std::min<size_t>(8 - skip, count);
        std::memcpy(out, bytes + skip, take);
        out += take;
        count -= take;
        skip = 0;
    }
}

std::vector<uint8_t> pseudoRandomBytes(uint32_t seed, size_t count) {
    std::vector<uint8_t> bytes(count);
    pseudoRandom(seed, 0, bytes.data(), count);
    return bytes;
}

void ByteSink::zeros(uint64_t count) {
    static const std::vector<uint8_t> block(kBlock, 0);
    while (count > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(count, block.size()));
        write(block.data(), take);
        count -= take;
    }
}

void ByteSink::random(uint32_t seed, uint64_t count) {
    // No larger than the request; a count of 0 makes an empty block and the loop never runs.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(count, kBlock)));
    uint64_t offset = 0;
    while (offset < count) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(count - offset, block.size()));
        pseudoRandom(seed, offset, block.data(), take);
        write(block.data(), take);
        offset += take;
    }
}

void ByteSink::data(const FileData& content) {
    write(content.bytes);
    random(content.randomSeed, content.randomSize);
}

FileSink::FileSink(const std::filesystem::path& path)
    : path_(path), file_(platform::openFile(path, "wb")), buffer_(4u << 20) {
    if (!file_) throw std::runtime_error("can't create '" + path.string() + "': " + std::strerror(errno));
}

FileSink::~FileSink() {
    // Bytes still in buffer_ are dropped here. After finish() file_ is null, so nothing is closed
    // twice.
    if (file_) std::fclose(file_);
}

void FileSink::drain() {
    if (used_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_)
        throw std::runtime_error("can't write '" + path_.string() + "': " + std::strerror(errno));
    used_ = 0;
}

void FileSink::write(const uint8_t* bytes, size_t count) {
    if (!file_) throw std::logic_error("write after finish");
    // Counts bytes still waiting in buffer_ as well, so it equals the file's length only after a
    // drain and a flush.
    written_ += count;
    while (count > 0) {
        size_t take = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, take);
        used_ += take;
        bytes += take;
        count -= take;
        // Draining as soon as the buffer is full leaves room at the top of the loop; otherwise
        // take would be 0 and the loop would not advance.
        if (used_ == buffer_.size()) drain();
    }
}

void FileSink::zeros(uint64_t count) {
    constexpr uint64_t kAllocateFrom = 64 << 20;
    if (count >= kAllocateFrom && file_) {
        // Buffered bytes must reach the file first: with 10 of them pending, the zeros have to
        // begin at offset 10, which is written_.
        drain();
        if (std::fflush(file_) == 0 && platform::extendWithZeros(file_, written_, count)) {
            written_ += count;
            return;
        }
    }
    // Reached by runs under 64 MiB and by a failed allocation. The base version goes through
    // write, which does the counting.
    ByteSink::zeros(count);
}

void FileSink::finish() {
    drain();
    // Cleared before fclose, so that the destructor doesn't close the file again when the throw
    // below happens.
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) throw std::runtime_error("can't write '" + path_.string() + "'");
}

void MemorySink::write(const uint8_t* data, size_t count) {
    bytes.insert(bytes.end(), data, data + count);
    written_ += count;
}

ByteSource sourceOf(const FileData& data) {
    // Captures by reference: the FileData must outlive the returned source.
    return ByteSource{data.size(), [&data](ByteSink& sink) { sink.data(data); }};
}

std::vector<uint8_t> materialise(const FileData& data) {
    MemorySink sink;
    sink.bytes.reserve(static_cast<size_t>(data.size()));
    sink.data(data);
    // A member of a local isn't moved on return by itself; without std::move the whole content
    // would be copied.
    return std::move(sink.bytes);
}

size_t FileDataStream::read(void* buffer, size_t count) {
    if (!open_) throw std::logic_error("read from a closed stream");
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t size = data_.size();
    if (position_ >= size) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, size - position_));
    size_t done = 0;
    if (position_ < data_.bytes.size()) {
        done = static_cast<size_t>(std::min<uint64_t>(count, data_.bytes.size() - position_));
        std::memcpy(out, data_.bytes.data() + position_, done);
    }
    // With 10 given bytes, a read of 8 at position 6 copies 4 and then makes 4 from random offset
    // 6 + 4 - 10 = 0.
    if (done < count) pseudoRandom(data_.randomSeed, position_ + done - data_.bytes.size(), out + done, count - done);
    position_ += count;
    return count;
}

size_t FileDataStream::write(const void*, size_t) { throw std::logic_error("the sample game's files are read-only"); }

uint64_t FileDataStream::seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Start     ? 0
                   : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                   : static_cast<int64_t>(data_.size());
    // Targets before the start land on 0 and those past the end on the size, so position_ never
    // exceeds the size.
    int64_t target = std::max<int64_t>(0, base + offset);
    position_ = std::min<uint64_t>(static_cast<uint64_t>(target), data_.size());
    return position_;
}

std::string md5Hex(const FileData& data) {
    struct DigestSink : ByteSink {
        platform::Md5 md5;
        void write(const uint8_t* bytes, size_t count) override {
            md5.update(bytes, count);
            written_ += count;
        }
    } sink;
    sink.data(data);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : sink.md5.finish()) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

}  // namespace quorvex::mkgame
