/*
 * Tests the stream classes from the bottom up: typed reads and writes and line reading on memory
 * streams, then windows and filters laid over a parent stream, then files on disk. Most cases move
 * a position, transfer bytes and then look at both the data and the positions left behind, because
 * windows share one parent and must not disturb it. File cases work in a temporary directory and
 * read the result back by a separate route after closing or leaving the stream.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/filter_stream.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {
namespace {

// The step of 7 gives 256 different values before the pattern repeats, so a read at a wrong nearby
// offset returns a wrong byte.
std::shared_ptr<MemoryStream> memoryOf(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return std::make_shared<MemoryStream>(bytes);
}

TEST(Stream, TypedValuesAreLittleEndian) {
    MemoryStream s;
    s.writeU8(0x01);
    s.writeU16(0x0302);
    s.writeU32(0x07060504);
    s.writeText("ab");
    // Comparing raw bytes pins the order on its own: 0x0302 must be stored as 2, 3. Reading back
    // alone would also pass if both directions were swapped.
    EXPECT_EQ(std::vector<uint8_t>(s.data().begin(), s.data().end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 'a', 'b'}));
    s.setPosition(0);
    EXPECT_EQ(s.readU8(), 0x01);
    EXPECT_EQ(s.readU16(), 0x0302);
    EXPECT_EQ(s.readU32(), 0x07060504u);
    EXPECT_THROW(s.readU32(), Error);  // two bytes left
}

TEST(Stream, ReadPrefixedString) {
    MemoryStream s;
    s.writeU32(3);
    s.writeText("xyz!");
    // The length 1000 is the last thing in the stream, so the second string has no bytes at all
    // behind its length.
    s.writeU32(1000);
    s.setPosition(0);
    EXPECT_EQ(s.readPrefixedString(), "xyz");
    EXPECT_EQ(s.readU8(), '!');
    EXPECT_THROW(s.readPrefixedString(), Error);  // length beyond the data
}

TEST(Stream, ReadLineOnEveryLineEnd) {
    // CR LF counts as one line end; taken as two, it would give an empty line between "a" and "b".
    MemoryStream s(std::vector<uint8_t>{'a', '\r', '\n', 'b'});
    EXPECT_EQ(s.readLine(), "a");
    EXPECT_EQ(s.readLine(), "b");
    EXPECT_TRUE(s.eof());

    // A lone CR and a lone LF each end a line as well. The last line has no line end and is still
    // returned.
    std::string text = "one\rtwo\nthree\r\n\nlast";
    MemoryStream t(std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<std::string> lines;
    while (!t.eof()) lines.push_back(t.readLine());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
}

TEST(Stream, CopyStreamKeepsSourcePosition) {
    auto source = memoryOf(1000);
    // The source stands in the middle, yet all 1000 bytes must arrive: the copy starts at the
    // beginning and puts the position back to 500 afterwards.
    source->setPosition(500);
    MemoryStream destination;
    copyStream(destination, *source, true);
    EXPECT_EQ(source->position(), 500u);
    ASSERT_EQ(destination.size(), 1000u);
    EXPECT_TRUE(std::equal(destination.data().begin(), destination.data().end(), source->data().begin()));
    EXPECT_EQ(destination.position(), 1000u);

    // An empty source must leave the destination's bytes and position alone.
    MemoryStream empty, untouched(std::vector<uint8_t>{9, 9});
    copyStream(untouched, empty, true);
    EXPECT_EQ(untouched.size(), 2u);
    EXPECT_EQ(untouched.position(), 0u);
}

TEST(Stream, CopyStreamAcrossBlocks) {
    // Two full blocks and a short one of 17 bytes exercise both the repeat and the remainder of
    // the copy loop. The four-iterator std::equal also fails on different lengths.
    auto source = memoryOf(kCopyBlockSize * 2 + 17);
    MemoryStream destination;
    copyStream(destination, *source, true);
    EXPECT_TRUE(
        std::equal(destination.data().begin(), destination.data().end(), source->data().begin(), source->data().end()));
}

TEST(MemoryStreams, PlainClampsPatchedExtends) {
    MemoryStream plain(std::vector<uint8_t>(10));
    // A plain memory stream stops a seek at its end and refuses a negative target, while the
    // patched one goes past its end and stops negative targets at 0.
    EXPECT_EQ(plain.seek(100, SeekOrigin::Start), 10u);
    EXPECT_THROW(plain.seek(-1, SeekOrigin::Start), Error);

    PatchedMemoryStream patched;
    EXPECT_EQ(patched.seek(100, SeekOrigin::Start), 100u);
    // The write at 100 makes the stream grow to 104 bytes, and the gap before it must read as
    // zeros.
    patched.writeU32(0xAABBCCDD);
    EXPECT_EQ(patched.size(), 104u);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(patched.data()[i], 0) << i;
    EXPECT_EQ(patched.data()[100], 0xDD);

    patched.setPosition(2);
    // 2 - 5 and 104 - 200 are both below zero and end at 0; 104 + 6 is past the end and stays 110.
    EXPECT_EQ(patched.seek(-5, SeekOrigin::Current), 0u);
    EXPECT_EQ(patched.seek(-200, SeekOrigin::End), 0u);
    EXPECT_EQ(patched.seek(6, SeekOrigin::End), 110u);
    uint8_t b;
    EXPECT_EQ(patched.read(&b, 1), 0u);  // nothing to read past the end

    patched.close();
    EXPECT_FALSE(patched.isOpen());
    EXPECT_TRUE(patched.data().empty());
}

TEST(WindowStream, TransfersRestoreParentPosition) {
    auto parent = memoryOf(100);
    parent->setPosition(42);
    // Bounds are offsets in the parent with the end excluded, so 10 to 20 is ten bytes; without an
    // end the window reaches to the end of the parent.
    WindowStream a(parent, 10, 20), b(parent, 50);
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(b.size(), 50u);
    // The reads alternate on purpose: each window must keep its own position, or the second read
    // of a would not continue at parent byte 11.
    uint8_t x = a.readU8(), y = b.readU8(), z = a.readU8();
    EXPECT_EQ(x, parent->data()[10]);
    EXPECT_EQ(y, parent->data()[50]);
    EXPECT_EQ(z, parent->data()[11]);
    EXPECT_EQ(parent->position(), 42u);
    EXPECT_EQ(a.seek(-1, SeekOrigin::End), 9u);
    a.readU8();
    EXPECT_TRUE(a.eof());
    // A plain read at the end returns 0 and does not throw, unlike the typed reads.
    EXPECT_EQ(a.read(&x, 1), 0u);
}

TEST(WindowStream, BoundedWriteFailsAtTheBound) {
    auto parent = std::make_shared<MemoryStream>(std::vector<uint8_t>(300, 0xEE));
    parent->setPosition(7);
    WindowStream window(parent, 100, 200);
    std::vector<uint8_t> data(150, 0x11);
    // The write is not all or nothing. Of 150 bytes the 100 that fit are stored at 100 to 199
    // before the error, byte 200 stays as it was, and the parent's position is still restored.
    EXPECT_THROW(window.writeExact(data), Error);
    EXPECT_EQ(parent->position(), 7u);
    EXPECT_EQ(parent->data()[99], 0xEE);
    EXPECT_EQ(parent->data()[100], 0x11);
    EXPECT_EQ(parent->data()[199], 0x11);
    EXPECT_EQ(parent->data()[200], 0xEE);
    EXPECT_EQ(parent->size(), 300u);
}

TEST(WindowStream, UnboundedWriteExtendsParent) {
    auto parent = std::make_shared<MemoryStream>(std::vector<uint8_t>(1000));
    // The window starts exactly at the parent's end, so it is empty at first; its size follows the
    // parent as that grows.
    WindowStream window(parent, 1000);
    EXPECT_EQ(window.size(), 0u);
    std::vector<uint8_t> data(10, 5);
    window.writeExact(data);
    EXPECT_EQ(parent->size(), 1010u);
    EXPECT_EQ(window.size(), 10u);
}

TEST(WindowStream, CloseRulesOfPlainAndSlice) {
    auto parent = memoryOf(10);
    // The slice has to be closed first, since closing the plain window closes the parent under
    // both.
    SliceStreamNoClose slice(parent, 2, 4);
    slice.close();
    EXPECT_FALSE(slice.isOpen());
    EXPECT_TRUE(parent->isOpen());
    WindowStream window(parent, 2, 4);
    window.close();
    EXPECT_FALSE(parent->isOpen());
}

// Changes each byte by its place in the stream. Over a source of zeros a decoded byte therefore
// equals its own position, which shows that decode is given the right start for a read in the
// middle.
class XorFilter : public FilterStream {
public:
    using FilterStream::FilterStream;

protected:
    void decode(uint8_t* bytes, size_t count, uint64_t position) override {
        for (size_t i = 0; i < count; ++i) bytes[i] ^= static_cast<uint8_t>(position + i);
    }
};

TEST(FilterStream, TransformsByPositionAndPassesTheRest) {
    auto source = std::make_shared<MemoryStream>(std::vector<uint8_t>{0, 0, 0, 0});
    XorFilter filter(source);
    EXPECT_EQ(filter.size(), 4u);
    filter.setPosition(2);
    EXPECT_EQ(filter.readU8(), 2);
    EXPECT_EQ(source->position(), 3u);
    filter.setPosition(0);
    filter.writeU8(0x55);  // writing passes through unchanged
    EXPECT_EQ(source->data()[0], 0x55);
    filter.close();
    EXPECT_FALSE(source->isOpen());
}

TEST(FileStream, ModesAndErrors) {
    test::TempDir dir;
    auto path = dir / "f.bin";
    // Neither Read nor ReadWrite may create a missing file; that is left to Create.
    EXPECT_THROW(FileStream(path, FileMode::Read), Error);
    EXPECT_THROW(FileStream(path, FileMode::ReadWrite), Error);
    {
        FileStream create(path, FileMode::Create);
        create.writeText("hello world");
        create.close();
    }
    {
        FileStream rw(path, FileMode::ReadWrite);
        EXPECT_EQ(rw.size(), 11u);
        // ReadWrite keeps the old content, so five bytes written at 6 replace "world" and leave
        // "hello " in front.
        rw.setPosition(6);
        rw.writeText("WORLD");
        rw.setPosition(0);
        EXPECT_EQ(rw.readLine(), "hello WORLD");
    }
    FileStream read(path, FileMode::Read);
    EXPECT_THROW(read.writeU8(1), Error);
    EXPECT_EQ(test::readText(path), "hello WORLD");
    // Create on an existing file empties it at once, before anything is written.
    FileStream truncate(path, FileMode::Create);
    EXPECT_EQ(truncate.size(), 0u);
}

TEST(FileStream, StagedFileAppearsOnlyOnClose) {
    test::TempDir dir;
    auto path = dir / "done.bin";
    {
        auto staged = FileStream::createStaged(path);
        staged->writeText("complete");
        EXPECT_FALSE(std::filesystem::exists(path));
        staged->close();
    }
    EXPECT_EQ(test::readText(path), "complete");
    {
        // This stream is destroyed without close, which must discard the data: neither the final
        // name nor the staging file may remain.
        auto abandoned = FileStream::createStaged(dir / "half.bin");
        abandoned->writeText("half");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "half.bin"));
    EXPECT_FALSE(std::filesystem::exists(FileStream::stagingPath(dir / "half.bin")));
}

TEST(BufferedFileStream, MixedSmallReadsAndWrites) {
    test::TempDir dir;
    auto path = dir / "b.bin";
    std::vector<uint8_t> expected(50000);
    // 251 does not divide the buffer size of 8192, so a read from the wrong buffer gives other
    // values.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i % 251);
    test::writeFile(path, expected);
    BufferedFileStream s(path, FileMode::ReadWrite, 8192);
    s.setPosition(8190);
    EXPECT_EQ(s.readU32(), loadU32(&expected[8190]));  // straddles a buffer edge
    s.setPosition(100);
    for (int i = 0; i < 3000; ++i) s.writeU16(static_cast<uint16_t>(i));  // gathered writes
    for (int i = 0; i < 3000; ++i) storeU16(&expected[100 + 2 * i], static_cast<uint16_t>(i));
    // Bytes 98 and 99 are old and 100 and 101 are among the new ones, so the value is right only
    // if pending writes and file content are merged.
    s.setPosition(98);
    EXPECT_EQ(s.readU32(), loadU32(&expected[98]));  // reads see the pending writes
    // This read is larger than the buffer and starts inside the range just written, which ends at
    // 6100.
    std::vector<uint8_t> big(20000);
    s.setPosition(1000);
    s.readExact(big);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), expected.begin() + 1000));
    s.setPosition(50000);
    s.writeU8(7);  // extends the file
    expected.push_back(7);
    EXPECT_EQ(s.size(), expected.size());
    s.close();
    EXPECT_EQ(test::readFile(path), expected);
}

TEST(WindowStream, BeyondFourGiBOfASparseFile) {
    test::TempDir dir;
    auto path = dir / "sparse.img";
    // The offset does not fit in 32 bits: cut down to them, 5 GiB + 123 would become 1 GiB + 123
    // and the data would land in the wrong place.
    constexpr uint64_t low = (5ull << 30) + 123;
    auto file = std::make_shared<FileStream>(path, FileMode::Create);
    file->seek(static_cast<int64_t>(low + 4096), SeekOrigin::Start);
    file->writeU8(0);  // the file is now just beyond the window
    WindowStream window(file, low, low + 4096);
    window.setPosition(4000);
    window.writeU32(0xCAFEBABE);
    window.setPosition(4000);
    EXPECT_EQ(window.readU32(), 0xCAFEBABE);
    EXPECT_EQ(file->size(), low + 4097);
    // Reading through the file itself proves the absolute offset; the window alone would agree
    // with itself even if it were displaced.
    file->setPosition(low + 4000);
    EXPECT_EQ(file->readU32(), 0xCAFEBABE);
}

}  // namespace
}  // namespace quorvex
