#include "util/pfs.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <thread>

#include "util/error.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

// Set by the embedded archive's module initialiser, in programs that have one.
std::string_view embeddedArchiveDigest;

const std::array<uint8_t, 7> archiveKey7 = {0x3C, 0x91, 0x5E, 0xD2, 0x07, 0xB8, 0x6A};
const std::array<uint8_t, 13> archiveKey13 = {0x4F, 0x12, 0xE9, 0x77, 0xA3, 0x08, 0xC5,
                                              0x5B, 0x96, 0x2D, 0xF0, 0x61, 0xBE};

namespace {

using ull = unsigned long long;

// An entry window of an archive shared between threads: each transfer moves
// the archive stream and puts it back, so it holds the archive's lock.
class LockedSlice : public SliceStreamNoClose {
public:
    LockedSlice(StreamPtr parent, uint64_t low, uint64_t high, std::recursive_mutex& lock)
        : SliceStreamNoClose(std::move(parent), low, high), lock_(lock) {}

    size_t read(void* buffer, size_t count) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        return SliceStreamNoClose::read(buffer, count);
    }
    size_t write(const void* buffer, size_t count) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        return SliceStreamNoClose::write(buffer, count);
    }
    void flush() override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        SliceStreamNoClose::flush();
    }

private:
    std::recursive_mutex& lock_;
};

std::string entryName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------- entries

PFS_Entry::PFS_Entry(PFS* owner, std::string entryPath, uint32_t entryOffset, uint32_t entryLength, bool directory)
    : FileContainer(entryName(entryPath)),
      archive(owner),
      path(std::move(entryPath)),
      offset(entryOffset),
      length(entryLength),
      isDirectory(directory) {}

const std::vector<ContainerPtr>& PFS_Entry::children() {
    std::call_once(childrenBuilt_, [this] {
        const size_t prefix = path.size();
        for (const auto& entry : archive->entries) {
            const std::string& candidate = entry->path;
            if (candidate.size() < prefix || candidate.compare(0, prefix, path) != 0) continue;
            if (candidate == path) continue;
            // Only what follows the separator's place is examined.
            if (candidate.find('/', prefix + 1) != std::string::npos) continue;
            childList_.push_back(entry);
        }
    });
    return childList_;
}

bool PFS_Entry::isFile() { return !isDirectory; }

bool PFS_Entry::exists(const std::string& childName) {
    if (childName.empty()) return true;
    size_t slash = childName.find('/');
    std::string first = slash == std::string::npos ? childName : childName.substr(0, slash);
    ContainerPtr child = findChild(first);
    if (!child) return false;
    return slash == std::string::npos || child->exists(childName.substr(slash + 1));
}

StreamPtr PFS_Entry::realopen(FileMode) {
    const uint64_t low = offset;
    const uint64_t high = low + length;
    if (std::recursive_mutex* guard = archive->lock())
        return std::make_shared<LockedSlice>(archive->stream(), low, high, *guard);
    return std::make_shared<SliceStreamNoClose>(archive->stream(), low, high);
}

// ---------------------------------------------------------------- archive

PFS::PFS(StreamPtr stream, std::recursive_mutex* lock)
    : PFS_Entry(this, std::string(), 0, 0, true), stream_(std::move(stream)), lock_(lock) {
    if (!stream_) throw Error("Invalid PFS stream");
    load();
}

void PFS::load() {
    std::unique_lock<std::recursive_mutex> hold;
    if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
    entries.clear();

    Stream& in = *stream_;
    const uint64_t total = in.size();
    const size_t magicSize = sizeof kPfsMagic - 1;
    in.setPosition(0);
    char magic[sizeof kPfsMagic - 1];
    if (total < magicSize) throw Error("Invalid PFS stream");
    in.readExact(magic, magicSize);
    if (std::memcmp(magic, kPfsMagic, magicSize) != 0) throw Error("Invalid PFS stream");
    if (total < kPfsRecordsOffset) throw Error("Invalid PFS stream: the header is truncated");

    in.setPosition(kPfsCountOffset);
    const uint32_t count = in.readU32();
    // Every record takes at least 13 bytes; a count beyond that is corrupt
    // and must not make the reader build millions of entries.
    if (count > (total - kPfsRecordsOffset) / kPfsMinRecordSize)
        throw Error(
            strprintf("Invalid PFS stream: %u entries do not fit in %llu bytes", count, static_cast<ull>(total)));
    entries.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
        if (total - in.position() < kPfsMinRecordSize)
            throw Error(strprintf("Invalid PFS stream: record %u is truncated", index));
        const uint32_t entryOffset = in.readU32();
        const uint32_t entryLength = in.readU32();
        const bool directory = in.readU8() != 0;
        // The path is a length-prefixed string; its length is checked
        // against what is left so that a corrupt one fails here.
        const uint32_t pathLength = in.readU32();
        if (pathLength > total - in.position())
            throw Error(strprintf("Invalid PFS stream: the path of record %u runs past the end", index));
        std::string entryPath(pathLength, '\0');
        in.readExact(entryPath.data(), pathLength);
        if (!directory && static_cast<uint64_t>(entryOffset) + entryLength > total)
            throw Error(strprintf("Invalid PFS stream: entry '%s' lies outside the archive", entryPath.c_str()));
        entries.push_back(std::make_shared<PFS_Entry>(this, std::move(entryPath), entryOffset, entryLength, directory));
    }
}

// ---------------------------------------------------------------- filters

namespace {

// A layer's key over one period of its arithmetic: a layer replaces each
// byte b at position p by step(b, key[p mod K], p mod 256), which repeats
// every 256 × K positions. Laid out over the period, the key lets the
// bytes go through in runs that the compiler turns into vector code (the
// archive is megabytes, at every start).
template <size_t K>
struct LayerKey {
    static constexpr size_t kPeriod = 256 * K;
    explicit LayerKey(const std::array<uint8_t, K>& keys) {
        for (size_t k = 0; k < kPeriod; ++k) at[k] = keys[k % K];
    }

    template <typename Step>
    void apply(uint8_t* bytes, size_t count, uint64_t position, Step step) const {
        size_t from = static_cast<size_t>(position % kPeriod);
        while (count > 0) {
            const size_t run = std::min(count, kPeriod - from);
            for (size_t k = 0; k < run; ++k)
                bytes[k] = static_cast<uint8_t>(step(bytes[k], at[from + k], static_cast<uint8_t>(from + k)));
            bytes += run;
            count -= run;
            from = 0;
        }
    }

    std::array<uint8_t, kPeriod> at;
};

const LayerKey<7>& outerKey() {
    static const LayerKey<7> key(archiveKey7);
    return key;
}
const LayerKey<13>& innerKey() {
    static const LayerKey<13> key(archiveKey13);
    return key;
}

// The two directions of a layer's step (lambdas, so that each loop gets
// its own copy of the arithmetic).
constexpr auto undoLayer = [](uint8_t b, uint8_t key, uint8_t low) {
    return static_cast<uint8_t>(static_cast<uint8_t>(b + low) ^ key);
};
constexpr auto doLayer = [](uint8_t b, uint8_t key, uint8_t low) { return static_cast<uint8_t>((b ^ key) - low); };

}  // namespace

void PFS_Decode::decode(uint8_t* bytes, size_t count, uint64_t position) {
    innerKey().apply(bytes, count, position, undoLayer);
}

namespace {

// The low bytes of the movie key's steps over one period: the decoding of a
// run of bytes within the period is then one loop without a test for the
// wrap, which the compiler turns into vector operations (the movie pack is
// hundreds of megabytes).
constexpr std::array<uint8_t, movieKeyModulus> makeMovieSteps() {
    std::array<uint8_t, movieKeyModulus> steps{};
    for (uint32_t i = 0; i < movieKeyModulus; ++i) steps[i] = static_cast<uint8_t>(i);
    return steps;
}
constexpr std::array<uint8_t, movieKeyModulus> kMovieSteps = makeMovieSteps();

}  // namespace

void MovieDeCrypt::decode(uint8_t* bytes, size_t count, uint64_t position) {
    size_t step = static_cast<size_t>(position % movieKeyModulus);
    while (count > 0) {
        const size_t run = std::min<size_t>(count, movieKeyModulus - step);
        const uint8_t* const key = kMovieSteps.data() + step;
        for (size_t i = 0; i < run; ++i) bytes[i] = static_cast<uint8_t>(~(key[i] + (bytes[i] ^ movieKeyMask)));
        bytes += run;
        count -= run;
        step = 0;
    }
}

void MovieEnCrypt::encode(uint8_t* bytes, size_t count, uint64_t position) {
    uint32_t step = static_cast<uint32_t>(position % movieKeyModulus);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(static_cast<uint8_t>(~bytes[i]) - step) ^ movieKeyMask);
        if (++step == movieKeyModulus) step = 0;
    }
}

// ---------------------------------------------------------------- LZMA

namespace {

constexpr size_t kLzmaHeaderSize = 13;

struct LzmaStream {
    lzma_stream strm = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&strm); }
};

// The decoder of one classic LZMA stream, run in steps: the output goes
// wherever each step asks.
class LzmaAloneDecoder {
public:
    // Checks the header: "Invalid LZMA header", "Too big output %u".
    explicit LzmaAloneDecoder(std::span<const uint8_t> input) : input_(input) {
        if (input.size() < kLzmaHeaderSize) throw Error("Invalid LZMA header");
        const uint8_t properties = input[0];
        if (properties >= 225) throw Error("Invalid LZMA header");
        const uint32_t dictionary = loadU32(&input[1]);
        unknownSize_ = std::all_of(input.begin() + 5, input.begin() + 13, [](uint8_t b) { return b == 0xFF; });
        announced_ = loadU32(&input[5]);
        if (!unknownSize_ && announced_ > kLzmaMaxOutput) throw Error(strprintf("Too big output %u", announced_));
        capacity_ = unknownSize_ ? kLzmaMaxOutput + 1 : announced_;
        // The output never needs more history than its own length, so the
        // dictionary is cut to that: a header announcing a 4 GiB dictionary
        // for a small archive must not make the decoder allocate it.
        header_[0] = properties;
        storeU32(&header_[1], static_cast<uint32_t>(std::clamp<uint64_t>(
                                  dictionary, LZMA_DICT_SIZE_MIN, std::max<uint64_t>(capacity_, LZMA_DICT_SIZE_MIN))));
        // The decoder is told "unknown size" and stopped by us at the
        // announced length; an end marker before it means the stream is short.
        std::memset(&header_[5], 0xFF, 8);
    }

    bool unknownSize() const { return unknownSize_; }
    // The most bytes the stream may give: the announced size, or one more
    // than the limit when the size is unknown (so that too much shows).
    uint64_t capacity() const { return capacity_; }
    // The stream gives no more bytes (its end, or its input used up).
    bool ended() const { return ended_; }

    // Decodes up to `count` bytes into `out` and returns how many came;
    // fewer only once the stream has ended. Fails with "Invalid LZMA stream".
    size_t decode(uint8_t* out, size_t count) {
        lzma_stream& strm = decoder_.strm;
        if (!started_) {
            if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) throw Error("Invalid LZMA stream");
            started_ = true;
            strm.next_in = header_;
            strm.avail_in = sizeof header_;
        }
        strm.next_out = out;
        strm.avail_out = count;
        while (strm.avail_out != 0 && !ended_) {
            if (strm.avail_in == 0 && !bodyFed_) {
                strm.next_in = input_.data() + kLzmaHeaderSize;
                strm.avail_in = input_.size() - kLzmaHeaderSize;
                bodyFed_ = true;
            }
            const lzma_ret ret = lzma_code(&strm, bodyFed_ ? LZMA_FINISH : LZMA_RUN);
            if (ret == LZMA_OK) continue;
            last_ = ret;
            // LZMA_BUF_ERROR: the input ended before the announced length.
            if (ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR) throw Error("Invalid LZMA stream");
            ended_ = true;
        }
        return count - strm.avail_out;
    }

    // The checks once `produced` bytes came in all: "Too big output %llu",
    // "Invalid LZMA stream output size".
    void finish(uint64_t produced) const {
        if (unknownSize_) {
            if (produced > kLzmaMaxOutput) throw Error(strprintf("Too big output %llu", static_cast<ull>(produced)));
            if (last_ != LZMA_STREAM_END) throw Error("Invalid LZMA stream output size");
        } else if (produced != announced_) {
            throw Error("Invalid LZMA stream output size");
        }
    }

private:
    std::span<const uint8_t> input_;
    uint8_t header_[kLzmaHeaderSize];
    bool unknownSize_ = false;
    uint32_t announced_ = 0;
    uint64_t capacity_ = 0;
    LzmaStream decoder_;
    bool started_ = false, bodyFed_ = false, ended_ = false;
    lzma_ret last_ = LZMA_OK;
};

// The inner layer over bytes at archive position `position`.
void scrambleInner(uint8_t* bytes, size_t count, uint64_t position) {
    innerKey().apply(bytes, count, position, doLayer);
}

}  // namespace

std::vector<uint8_t> lzmaDecompress(std::span<const uint8_t> input) {
    LzmaAloneDecoder decoder(input);
    const uint64_t capacity = decoder.capacity();
    if (capacity == 0) return {};
    std::vector<uint8_t> output(
        static_cast<size_t>(std::min<uint64_t>(capacity, std::max<uint64_t>(1 << 20, input.size() * 4))));
    size_t produced = 0;
    while (!decoder.ended()) {
        if (produced == output.size()) {
            if (output.size() == capacity) break;  // all the bytes wanted
            output.resize(static_cast<size_t>(std::min<uint64_t>(capacity, static_cast<uint64_t>(produced) * 2)));
        }
        produced += decoder.decode(output.data() + produced, output.size() - produced);
    }
    decoder.finish(produced);
    output.resize(produced);
    return output;
}

// ---------------------------------------------------------------- unpacking

UnpackingArchiveStream::UnpackingArchiveStream(std::vector<uint8_t> compressed, uint64_t size)
    : compressed_(std::move(compressed)),
      bytes_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size))),
      size_(size) {
    thread_ = std::thread([this] { unpack(); });
}

UnpackingArchiveStream::~UnpackingArchiveStream() {
    stopping_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void UnpackingArchiveStream::unpack() {
    // Steps of this size: a reader waits for little more than it asked for.
    constexpr size_t kStep = 256 * 1024;
    std::exception_ptr failure;
    try {
        LzmaAloneDecoder decoder(compressed_);
        size_t done = 0;
        const size_t total = static_cast<size_t>(size_);
        while (done < total && !decoder.ended()) {
            if (stopping_.load(std::memory_order_relaxed)) break;
            const size_t got = decoder.decode(bytes_.get() + done, std::min(kStep, total - done));
            scrambleInner(bytes_.get() + done, got, done);
            done += got;
            std::lock_guard<std::mutex> hold(mutex_);
            ready_ = done;
            ready_changed_.notify_all();
        }
        if (!stopping_.load(std::memory_order_relaxed)) decoder.finish(done);
    } catch (...) {
        failure = std::current_exception();
    }
    std::fill(compressed_.begin(), compressed_.end(), 0);
    std::lock_guard<std::mutex> hold(mutex_);
    error_ = failure;
    ended_ = true;
    ready_changed_.notify_all();
}

void UnpackingArchiveStream::waitFor(uint64_t end) {
    std::unique_lock<std::mutex> hold(mutex_);
    ready_changed_.wait(hold, [&] { return ready_ >= end || ended_; });
    if (ready_ >= end) return;
    if (error_) std::rethrow_exception(error_);
    throw Error("Invalid LZMA stream output size");
}

void UnpackingArchiveStream::waitUntilComplete() {
    std::unique_lock<std::mutex> hold(mutex_);
    ready_changed_.wait(hold, [&] { return ended_; });
    if (error_) std::rethrow_exception(error_);
}

size_t UnpackingArchiveStream::read(void* buffer, size_t count) {
    const uint64_t total = size_;
    const size_t wanted = position_ >= total ? 0 : static_cast<size_t>(std::min<uint64_t>(count, total - position_));
    if (wanted == 0) return 0;
    waitFor(position_ + wanted);
    std::memcpy(buffer, bytes_.get() + position_, wanted);
    position_ += wanted;
    return wanted;
}

size_t UnpackingArchiveStream::write(const void*, size_t) { throw Error("The patch archive is read-only"); }

uint64_t UnpackingArchiveStream::seek(int64_t offset, SeekOrigin origin) {
    position_ = seekTarget(offset, origin, position_, [] { return "the patch archive"; });
    return position_;
}

uint64_t UnpackingArchiveStream::ready() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ready_;
}

std::span<const uint8_t> UnpackingArchiveStream::bytes() {
    waitUntilComplete();
    return {bytes_.get(), static_cast<size_t>(size_)};
}

namespace {

// The stream that unpacks an archive, under its descrambling filter if it
// has one; null for an archive that is not being unpacked.
UnpackingArchiveStream* unpackingStreamOf(const PFS& archive) {
    Stream* stream = archive.stream().get();
    if (auto* filter = dynamic_cast<FilterStream*>(stream)) stream = filter->source().get();
    return dynamic_cast<UnpackingArchiveStream*>(stream);
}

}  // namespace

void waitUntilUnpacked(const PFS& archive) {
    if (UnpackingArchiveStream* unpacking = unpackingStreamOf(archive)) unpacking->waitUntilComplete();
}

void waitForEntryBytes(const FileContainer& entry) {
    const auto* file = dynamic_cast<const PFS_Entry*>(&entry);
    if (!file || file->isDirectory) return;
    if (UnpackingArchiveStream* unpacking = unpackingStreamOf(*file->archive))
        unpacking->waitFor(static_cast<uint64_t>(file->offset) + file->length);
}

std::vector<uint8_t> lzmaCompress(std::span<const uint8_t> input) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) throw Error("LZMA preset unavailable");
    // A dictionary larger than the data buys nothing and costs the decoder.
    options.dict_size =
        static_cast<uint32_t>(std::clamp<uint64_t>(input.size(), LZMA_DICT_SIZE_MIN, options.dict_size));

    LzmaStream encoder;
    if (lzma_alone_encoder(&encoder.strm, &options) != LZMA_OK) throw Error("LZMA encoder unavailable");
    lzma_stream& strm = encoder.strm;
    std::vector<uint8_t> output(input.size() + input.size() / 8 + 4096);
    strm.next_in = input.data();
    strm.avail_in = input.size();
    strm.next_out = output.data();
    strm.avail_out = output.size();
    for (;;) {
        lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) throw Error(strprintf("LZMA compression failed (%d)", static_cast<int>(ret)));
        if (strm.avail_out == 0) {
            size_t done = output.size();
            output.resize(done * 2);
            strm.next_out = output.data() + done;
            strm.avail_out = output.size() - done;
        }
    }
    output.resize(static_cast<size_t>(strm.total_out));
    // The encoder writes "unknown size" and an end marker; the header gets
    // the real size, which the program's decoder relies on.
    uint64_t size = input.size();
    for (int i = 0; i < 8; ++i) output[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return output;
}

// ---------------------------------------------------------------- embedded image

std::vector<uint8_t> buildEmbeddedImage(std::span<const uint8_t> plainArchive) {
    if (plainArchive.size() > kLzmaMaxOutput)
        throw Error(strprintf("The archive is %llu bytes; the embedded archive holds at most %llu",
                              static_cast<ull>(plainArchive.size()), static_cast<ull>(kLzmaMaxOutput)));
    std::vector<uint8_t> image = lzmaCompress(plainArchive);
    outerKey().apply(image.data(), image.size(), 0, doLayer);
    return image;
}

std::shared_ptr<PFS> unpackArchiveImage(std::span<uint8_t> image, std::recursive_mutex* lock) {
    // The decoder works on a copy without the outer layer, so the image is
    // wiped at once, whatever happens next.
    std::vector<uint8_t> compressed(image.begin(), image.end());
    std::fill(image.begin(), image.end(), 0);
    outerKey().apply(compressed.data(), compressed.size(), 0, undoLayer);
    StreamPtr inner;
    if (LzmaAloneDecoder(compressed).unknownSize()) {
        // Without its size the archive can't be read before its end: all now.
        std::vector<uint8_t> archive = lzmaDecompress(compressed);
        std::fill(compressed.begin(), compressed.end(), 0);
        scrambleInner(archive.data(), archive.size(), 0);
        inner = std::make_shared<MemoryStream>(std::move(archive));
    } else {
        const uint64_t size = LzmaAloneDecoder(compressed).capacity();
        inner = std::make_shared<UnpackingArchiveStream>(std::move(compressed), size);
    }
    // From here on the archive exists in memory only in its inner form;
    // PFS_Decode undoes it byte by byte as entries are read.
    return std::make_shared<PFS>(std::make_shared<PFS_Decode>(inner), lock);
}

// ---------------------------------------------------------------- writing

namespace {

struct SourceNode {
    bool directory = true;
    std::filesystem::path host;
    uint64_t length = 0;
    std::map<std::string, SourceNode> children;  // byte order of the names
};

void gather(SourceNode& into, const std::filesystem::path& host, const std::string& archivePath) {
    for (const auto& item : std::filesystem::directory_iterator(host)) {
        const std::string name = item.path().filename().string();
        const std::string childPath = archivePath.empty() ? name : archivePath + "/" + name;
        const bool isDirectory = item.is_directory();
        if (!isDirectory && !item.is_regular_file())
            throw Error(strprintf("'%s' is neither a file nor a directory", item.path().string().c_str()));
        auto [found, added] = into.children.try_emplace(name);
        SourceNode& node = found->second;
        if (!added && node.directory != isDirectory)
            throw Error(
                strprintf("'%s' is a file in one source directory and a directory in another", childPath.c_str()));
        node.directory = isDirectory;
        if (isDirectory) {
            gather(node, item.path(), childPath);
        } else {
            node.host = item.path();
            node.length = item.file_size();
        }
    }
}

void flatten(const SourceNode& node, const std::string& archivePath, std::vector<PfsInput>& out) {
    for (const auto& [name, child] : node.children) {
        const std::string childPath = archivePath.empty() ? name : archivePath + "/" + name;
        PfsInput input;
        input.path = childPath;
        input.isDirectory = child.directory;
        if (!child.directory) {
            input.length = child.length;
            input.open = [host = child.host]() -> StreamPtr {
                return std::make_shared<FileStream>(host, FileMode::Read);
            };
        }
        out.push_back(std::move(input));
        if (child.directory) flatten(child, childPath, out);
    }
}

}  // namespace

std::vector<PfsInput> collectPfsInputs(const std::vector<std::filesystem::path>& roots) {
    SourceNode top;
    for (const auto& root : roots) {
        if (!std::filesystem::is_directory(root))
            throw Error(strprintf("'%s' is not a directory", root.string().c_str()));
        gather(top, root, std::string());
    }
    std::vector<PfsInput> inputs;
    flatten(top, std::string(), inputs);
    return inputs;
}

void writePFS(Stream& out, const std::vector<PfsInput>& inputs, const std::vector<std::string>& dataFirst) {
    if (inputs.size() > UINT32_MAX) throw Error("Too many entries for a PFS archive");
    uint64_t headerSize = kPfsRecordsOffset;
    for (const PfsInput& input : inputs) {
        if (input.path.size() > UINT32_MAX) throw Error("A PFS path is too long");
        headerSize += kPfsMinRecordSize + input.path.size();
    }

    MemoryStream header;
    header.writeText(std::string_view(kPfsMagic, sizeof kPfsMagic - 1));
    header.writeExact(std::vector<uint8_t>(kPfsCountOffset - (sizeof kPfsMagic - 1)));
    header.writeU32(static_cast<uint32_t>(inputs.size()));
    // The files in the order of their data.
    std::vector<size_t> placement;
    std::vector<bool> placed(inputs.size(), false);
    auto place = [&](size_t k) {
        if (placed[k] || inputs[k].isDirectory) return;
        placed[k] = true;
        placement.push_back(k);
    };
    for (const std::string& first : dataFirst)
        for (size_t k = 0; k < inputs.size(); ++k) {
            const std::string& path = inputs[k].path;
            if (path == first ||
                (path.size() > first.size() && path.compare(0, first.size(), first) == 0 && path[first.size()] == '/'))
                place(k);
        }
    for (size_t k = 0; k < inputs.size(); ++k) place(k);
    std::vector<uint64_t> offsets(inputs.size(), 0);
    uint64_t dataAt = headerSize;
    for (size_t k : placement) {
        offsets[k] = dataAt;
        dataAt += inputs[k].length;
    }

    for (size_t k = 0; k < inputs.size(); ++k) {
        const PfsInput& input = inputs[k];
        uint64_t entryOffset = 0, entryLength = 0;
        if (!input.isDirectory) {
            entryOffset = offsets[k];
            entryLength = input.length;
            if (entryOffset > UINT32_MAX || entryLength > UINT32_MAX)
                throw Error(strprintf("'%s' does not fit in a PFS archive (offsets and lengths are 32-bit)",
                                      input.path.c_str()));
        }
        header.writeU32(static_cast<uint32_t>(entryOffset));
        header.writeU32(static_cast<uint32_t>(entryLength));
        header.writeU8(input.isDirectory ? 1 : 0);
        header.writeU32(static_cast<uint32_t>(input.path.size()));
        header.writeText(input.path);
    }
    out.writeExact(header.data());

    for (size_t k : placement) {
        const PfsInput& input = inputs[k];
        StreamPtr source = input.open();
        const uint64_t before = out.position();
        copyStream(out, *source, true);
        source->close();
        const uint64_t copied = out.position() - before;
        if (copied != input.length)
            throw Error(strprintf("'%s' changed while it was packed (%llu bytes instead of %llu)", input.path.c_str(),
                                  static_cast<ull>(copied), static_cast<ull>(input.length)));
    }
}

}  // namespace quorvex
