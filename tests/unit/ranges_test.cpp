/*
 * Tests a list of free address ranges that hands out space first-fit, and its extension that also
 * zeroes freed areas and places texts and bytes in a stream. Additions merge into a map from start
 * to size, and allocations take from the front of a range. The hand-written cases pin exact maps
 * and messages, and a long random run compares the list with a byte-by-byte model. For the
 * extension, an address minus the base is the position in a memory stream, where the tests read
 * back what was written.
 */
#include "util/tocommon/formats/ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/formats/text.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using Ranges = std::map<uint32_t, int32_t>;

// Taking space writes to logs/action.log, so every test runs in a fresh
// working directory.
class RangeListTest : public testing::Test {
protected:
    test::TempDir dir{true};
    RangeList list;
};

using test::errorOf;

TEST_F(RangeListTest, FirstFitByLowestAddress) {
    list.add(0x100, 0x10);
    list.add(0x200, 0x100);
    EXPECT_EQ(list.alloc(0x20, 1), 0x200u);  // the first range is too small
    // Space comes off the front of a range: 0x200 + 0x20 = 0x220 with 0x100 - 0x20 = 0xE0 left. An
    // exact fit, as in the next request, removes the entry rather than leaving one of size 0.
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x10}, {0x220, 0xE0}}));
    EXPECT_EQ(list.alloc(0x10, 1), 0x100u);
    EXPECT_EQ(list.ranges(), (Ranges{{0x220, 0xE0}}));
    EXPECT_EQ(list.totalFree(), 0xE0);
}

TEST_F(RangeListTest, RangeEndingAtTheStartGrows) {
    list.add(0x100, 0x10);
    // The first range ends at 0x100 + 0x10 = 0x110, exactly where this one starts, so the two
    // become one.
    list.add(0x110, 0x10);
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x20}}));
    // Wholly inside: nothing changes.
    list.add(0x105, 0x10);
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x20}}));
    // Starting inside and reaching beyond: the list holds the union.
    list.add(0x105, 0x40);
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x45}}));
    // The grown range still merges with what follows its new end.
    list.add(0x145, 0x3);
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x48}}));
}

// Merging of touching ranges works in one direction only. The addition ends where an existing
// range starts, so both entries stay, and a request for 0x30 fails although 0x30 adjacent bytes
// are free.
TEST_F(RangeListTest, RangeEndingAtAnotherStartStaysSeparate) {
    list.add(0x100, 0x20);
    list.add(0xF0, 0x10);
    EXPECT_EQ(list.ranges(), (Ranges{{0xF0, 0x10}, {0x100, 0x20}}));
    EXPECT_EQ(errorOf([&] { list.alloc(0x30, 1); }), "Not enough space (48)");
    EXPECT_EQ(list.ranges(), (Ranges{{0xF0, 0x10}, {0x100, 0x20}}));
}

TEST_F(RangeListTest, AlignmentPaddingCounts) {
    // The range covers 0x101 to 0x107. Aligning to 4 skips 3 bytes to 0x104, which leaves room for
    // 4 bytes but not 5. The skipped bytes leave the list together with the placement, so it ends
    // up empty.
    list.add(0x101, 7);
    EXPECT_EQ(errorOf([&] { list.find(5, 4); }), "Not enough space (5)");  // needs 3 + 5
    EXPECT_EQ(list.alloc(4, 4), 0x104u);
    EXPECT_TRUE(list.ranges().empty());
    EXPECT_EQ(errorOf([&] { list.alloc(1, 1); }), "Not enough space (1)");
}

TEST_F(RangeListTest, OverlappingAdditionsKeepTheUnion) {
    // Each row adds its ranges in order to a new list. In the row that spans several, 0x108 + 0x3C
    // = 0x144 reaches into the last range, so the gaps close and the result runs from 0x100 to
    // 0x150.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, int32_t>> adds;
        Ranges expected;
    } cases[] = {
        {"starts before and reaches into", {{0x100, 0x20}, {0xF8, 0x10}}, {{0xF8, 0x28}}},
        {"starts before and covers", {{0x100, 0x20}, {0xF8, 0x40}}, {{0xF8, 0x40}}},
        {"spans several", {{0x100, 0x10}, {0x120, 0x10}, {0x140, 0x10}, {0x108, 0x3C}}, {{0x100, 0x50}}},
        {"covers one, touches the next", {{0x100, 0x10}, {0x120, 0x10}, {0xF0, 0x30}}, {{0xF0, 0x30}, {0x120, 0x10}}},
        {"touching on both sides", {{0x100, 0x10}, {0x120, 0x10}, {0x110, 0x10}}, {{0x100, 0x20}, {0x120, 0x10}}},
        {"same range twice", {{0x100, 0x10}, {0x100, 0x10}}, {{0x100, 0x10}}},
        {"empty range", {{0x100, 0x10}, {0x300, 0}}, {{0x100, 0x10}}},
    };
    for (const Case& c : cases) {
        RangeList ranges;
        for (auto [start, size] : c.adds) ranges.add(start, size);
        EXPECT_EQ(ranges.ranges(), c.expected) << c.what;
        // The total is summed from the expected map, so a byte freed twice must count once.
        int64_t expectedTotal = 0;
        for (auto [start, size] : c.expected) expectedTotal += size;
        EXPECT_EQ(ranges.totalFree(), expectedTotal) << c.what;
    }
}

TEST_F(RangeListTest, BadRequests) {
    list.add(0x100, 0x10);
    // take wants the exact start of a range; 0x104 is free but lies inside one.
    EXPECT_EQ(errorOf([&] { list.take(0x104, 1); }), "RangeList::take: no free range starts at 00000104");
    EXPECT_EQ(errorOf([&] { list.take(0x100, 0x11); }), "RangeList::take: 17 bytes asked of the 16 free at 00000100");
    EXPECT_NE(errorOf([&] { list.add(0x100, -1); }), "(no error)");
    // The end would be 0x100000010, which does not fit in a 32-bit address.
    EXPECT_NE(errorOf([&] { list.add(0xFFFFFFF0, 0x20); }), "(no error)");
    EXPECT_NE(errorOf([&] { list.alloc(1, 0); }), "(no error)");
    // None of the refused requests above may have changed the list.
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x10}}));
    // Nothing requested, nothing lost.
    EXPECT_EQ(list.alloc(0, 1), 0x100u);
    EXPECT_EQ(list.ranges(), (Ranges{{0x100, 0x10}}));
}

TEST_F(RangeListTest, TakeIsRecordedInTheActionLog) {
    list.add(0x100, 0x10);
    list.add(0x203, 0x20);
    list.alloc(0x10, 1);
    list.alloc(0x4, 4);  // 0x203 needs one byte of padding
    // The log holds the start of the range and the bytes removed from it, padding included, not
    // the address returned. The second request gets 0x204, but the line says 515 (0x203) and 1 + 4
    // = 5 bytes.
    EXPECT_EQ(test::readText("logs/action.log"), "RangeList(0):256:16\r\nRangeList(0):515:5\r\n");
}

TEST_F(RangeListTest, PrintAndDump) {
    list.add(0x100, 0x10);
    list.add(0x8000, 0x234);
    testing::internal::CaptureStdout();
    list.print();
    int64_t total = list.dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(total, 0x244);
    // The printed end is exclusive, and sizes are decimal while addresses are hexadecimal: 0x8000
    // + 0x234 = 0x8234, and 16 + 564 = 580.
    EXPECT_EQ(out,
              "RANGE: 00000100-00000110(16)\n"
              "RANGE: 00008000-00008234(564)\n"
              "RangeList {\n"
              "  RANGE SPACE: 580\n"
              "}\n");
}

// Frees (overlapping each other freely, never live placements), retired
// placements and allocations of random sizes and alignments, checked against
// a byte map: no placement shares a byte with another, every placed byte was
// free, and the list holds exactly the free bytes, as disjoint ranges.
TEST_F(RangeListTest, RandomFreesAndAllocations) {
    constexpr uint32_t kBase = 0x00100000;
    constexpr uint32_t kSpan = 4096;
    // kUnknown bytes have not been freed yet. kPadding bytes were skipped in front of an aligned
    // placement and stay out of the list until a later addition frees them again.
    enum : uint8_t { kUnknown, kFree, kUsed, kPadding };
    std::vector<uint8_t> state(kSpan, kUnknown);
    std::vector<bool> listed(kSpan);
    // Rebuilds listed from the list's own ranges and checks their shape on the way. It has to run
    // after every change to the list, because the comparison at the end of each step reads listed.
    auto takeListing = [&] {
        std::fill(listed.begin(), listed.end(), false);
        uint64_t previousEnd = 0;
        for (auto [start, available] : list.ranges()) {
            ASSERT_GT(available, 0);
            ASSERT_GE(start, previousEnd) << "overlapping ranges";
            // Checked before the subtraction below, which would wrap around for a start under
            // kBase.
            ASSERT_GE(start, kBase);
            ASSERT_LE(start - kBase + static_cast<uint32_t>(available), kSpan);
            for (uint32_t i = start - kBase; i < start - kBase + static_cast<uint32_t>(available); ++i)
                listed[i] = true;
            previousEnd = uint64_t{start} + static_cast<uint64_t>(available);
        }
    };
    // The fixed seed repeats the same steps in every run, so a failure reported with its step
    // number can be reproduced.
    std::mt19937 random(20261220);
    std::vector<std::pair<uint32_t, uint32_t>> live;  // offset, size
    int placements = 0;
    int refusals = 0;
    for (int step = 0; step < 6000; ++step) {
        // Half of the values, 4 to 7, allocate. 0 frees a live placement, and 1 to 3, or 0 when
        // nothing is live, free a random stretch.
        const uint32_t choice = random() % 8;
        if (choice == 0 && !live.empty()) {
            // A placement whose content is replaced in turn is freed again.
            size_t which = random() % live.size();
            // The pair is copied, not bound by reference, because the next line erases the
            // element.
            auto [offset, size] = live[which];
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
            list.add(kBase + offset, static_cast<int32_t>(size));
            for (uint32_t i = offset; i < offset + size; ++i) state[i] = kFree;
            takeListing();
        } else if (choice < 4) {
            uint32_t at = random() % kSpan;
            uint32_t length = 1 + random() % 160;
            uint32_t end = std::min(at + length, kSpan);
            // Stop at the first live placement: only old content is freed.
            uint32_t stop = at;
            while (stop < end && state[stop] != kUsed) ++stop;
            // The stretch begins inside a live placement, so there is nothing to free and neither
            // the list nor the model changes.
            if (stop == at) continue;
            list.add(kBase + at, static_cast<int32_t>(stop - at));
            for (uint32_t i = at; i < stop; ++i) state[i] = kFree;
            takeListing();
        } else {
            int32_t size = 1 + static_cast<int32_t>(random() % 48);
            // Gives alignments of 1, 2, 4 or 8.
            int32_t alignment = 1 << (random() % 4);
            uint32_t address = 0;
            try {
                address = list.alloc(size, alignment);
            } catch (const Error& error) {
                ASSERT_EQ(std::string(error.what()), strprintf("Not enough space (%d)", size));
                // A refusal is accepted only if every range is too small once its padding is
                // counted. For a start of 0x101 and alignment 4 the rest is 1 and the padding 3,
                // so a request for 5 needs 8 bytes.
                for (auto [start, available] : list.ranges()) {
                    uint32_t rest = start % static_cast<uint32_t>(alignment);
                    uint32_t padding = rest ? static_cast<uint32_t>(alignment) - rest : 0;
                    ASSERT_LT(available, static_cast<int64_t>(padding) + size) << "a range could hold it";
                }
                ++refusals;
                continue;
            }
            ASSERT_EQ(address % static_cast<uint32_t>(alignment), 0u);
            ASSERT_GE(address, kBase);
            const uint32_t offset = address - kBase;
            ASSERT_LE(offset + static_cast<uint32_t>(size), kSpan);
            for (uint32_t i = offset; i < offset + static_cast<uint32_t>(size); ++i) {
                // The model still holds the state from before the allocation, so this catches
                // overlap with live placements as well as use of bytes that were not free.
                ASSERT_EQ(state[i], kFree) << "byte " << i << " placed twice or never freed";
                state[i] = kUsed;
            }
            // Bytes that left the list besides the placement can only be the
            // padding in front of it.
            takeListing();
            // Looks for bytes the model calls free but the list has dropped. They must lie in
            // front of the placement and closer than one alignment: at offset 8 with alignment 8,
            // bytes 1 to 7 qualify. Testing i against offset first keeps the unsigned difference
            // from wrapping.
            for (uint32_t i = 0; i < kSpan; ++i) {
                if (state[i] != kFree || listed[i]) continue;
                ASSERT_LT(i, offset) << "byte " << i << " lost";
                ASSERT_LT(offset - i, static_cast<uint32_t>(alignment)) << "byte " << i << " lost";
                state[i] = kPadding;
            }
            live.emplace_back(offset, static_cast<uint32_t>(size));
            ++placements;
        }
        // The list describes exactly the free bytes.
        for (uint32_t i = 0; i < kSpan; ++i)
            ASSERT_EQ(listed[i], state[i] == kFree) << "byte " << i << " step " << step;
        // Compares the list's total with the model separately from the ranges, so a running sum
        // that drifted would show.
        int64_t freeBytes = std::count(state.begin(), state.end(), kFree);
        ASSERT_EQ(list.totalFree(), freeBytes) << "step " << step;
    }
    // Guards against a run that proves little: both the successful and the refused path must have
    // been taken often enough.
    EXPECT_GT(placements, 1000);
    EXPECT_GT(refusals, 10);
}

class RangeListExTest : public testing::Test {
protected:
    static constexpr uint32_t kBase = 0x00100000;
    test::TempDir dir{true};
    // The 0xAA filling makes zeroed or overwritten bytes stand out. The list shares this stream,
    // so its writes can be read back directly; it must be declared before list, which is built
    // from it.
    std::shared_ptr<MemoryStream> file = std::make_shared<MemoryStream>(std::vector<uint8_t>(0x100, 0xAA));
    RangeListEx list{file, kBase};

    // Turns an address into a stream position and returns raw bytes, with terminators and zeros
    // included in the count.
    std::string bytesAt(uint32_t address, size_t count) {
        auto data = file->data().subspan(address - kBase, count);
        return std::string(data.begin(), data.end());
    }
};

TEST_F(RangeListExTest, FreeAreasAreZeroed) {
    // addFreeArea takes an exclusive end address, whereas addFree takes a size, so this call frees
    // 0x20 bytes.
    list.addFreeArea(kBase + 0x10, kBase + 0x30);
    list.addFree(kBase + 0x80, 0x8);
    // The window is one byte wider on both sides, which shows that the neighbours were not zeroed:
    // 1 + 0x20 + 1 = 0x22.
    EXPECT_EQ(bytesAt(kBase + 0x0F, 0x22), "\xAA" + std::string(0x20, '\0') + "\xAA");
    EXPECT_EQ(bytesAt(kBase + 0x7F, 0xA), "\xAA" + std::string(0x8, '\0') + "\xAA");
    EXPECT_EQ(list.ranges(), (Ranges{{kBase + 0x10, 0x20}, {kBase + 0x80, 0x8}}));
    EXPECT_EQ(file->size(), 0x100u);
}

TEST_F(RangeListExTest, TextsArePlacedEncodedAndTerminated) {
    list.addFreeArea(kBase + 0x10, kBase + 0x40);
    // The tag <3C> becomes the single byte 0x3C, so the text takes 4 + 1 + 1 bytes and a
    // terminator, 7 in all.
    uint32_t hola = list.writeTextAligned("Hola<3C>\n", 32, 1);
    EXPECT_EQ(hola, kBase + 0x10);
    EXPECT_EQ(bytesAt(hola, 7), std::string("Hola<\n\0", 7));
    // Dedup on: the same text shares the first copy.
    EXPECT_EQ(list.writeTextAligned("Hola<3C>\n", 32, 1), hola);
    EXPECT_EQ(list.totalFree(), 0x30 - 7);
    // Aligned placement.
    uint32_t aligned = list.writeTextAligned("ab", 32, 4);
    EXPECT_EQ(aligned, kBase + 0x18);
    EXPECT_EQ(bytesAt(aligned, 3), std::string("ab\0", 3));
    EXPECT_EQ(list.written.at("ab"), aligned);
    // Dedup off: a second copy.
    list.dedup = false;
    // Without dedup the earlier placement is not reused, and the copy follows directly at 0x1B. It
    // takes three more bytes, the last term in the total below.
    uint32_t copy = list.writeTextAligned("ab", 32, 1);
    EXPECT_NE(copy, aligned);
    EXPECT_EQ(bytesAt(copy, 3), std::string("ab\0", 3));
    EXPECT_EQ(list.totalFree(), 0x30 - 7 - 1 - 3 - 3);
    // Raw bytes.
    uint32_t raw = list.writeBytes({1, 2, 3});
    EXPECT_EQ(raw, copy + 3);
    EXPECT_EQ(bytesAt(raw, 3), "\x01\x02\x03");
}

TEST_F(RangeListExTest, MaximumLengthCountsTheTerminator) {
    list.addFreeArea(kBase, kBase + 0x40);
    EXPECT_EQ(list.writeTextAligned("abcd", 5, 1), kBase);  // 4 + terminator = 5
    testing::internal::CaptureStdout();
    // Five characters and the terminator make 6. The refused text itself goes to the console in
    // quotes, while the error carries only the two lengths.
    std::string error = errorOf([&] { list.writeTextAligned("abcde", 5, 1); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Longitud máxima permitida superada (6 > 5)");
    EXPECT_EQ(out, "'abcde'\n");
    EXPECT_EQ(list.totalFree(), 0x40 - 5);  // nothing taken for the refused text
}

TEST_F(RangeListExTest, EncodingErrorsPassThrough) {
    list.addFreeArea(kBase, kBase + 0x40);
    EXPECT_EQ(errorOf([&] { list.writeTextAligned("bad <> tag", 32, 1); }), kEmptyTagError);
    // The text is refused before any space is taken, so the full area remains free.
    EXPECT_EQ(list.totalFree(), 0x40);
}

TEST_F(RangeListExTest, NotEnoughSpaceAndDump) {
    list.addFreeArea(kBase + 0x20, kBase + 0x24);
    // Six characters plus the terminator need 7 bytes, and only 4 are free.
    EXPECT_EQ(errorOf([&] { list.writeTextAligned("longer", 32, 1); }), "Not enough space (7)");
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.dump(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RangeListEx {\n  RANGE SPACE: 4\n}\n");
}

TEST_F(RangeListExTest, ListWithoutStreamRefusesToPlace) {
    RangeListEx bare(nullptr, kBase);
    // Plain bookkeeping works without a stream. Placing bytes or zeroing an area needs one, and
    // both calls must fail before they touch the ranges.
    bare.add(kBase, 0x10);
    EXPECT_NE(errorOf([&] { bare.writeBytes({1}); }), "(no error)");
    EXPECT_NE(errorOf([&] { bare.addFreeArea(kBase + 0x20, kBase + 0x30); }), "(no error)");
    EXPECT_EQ(bare.ranges(), (Ranges{{kBase, 0x10}}));
}

}  // namespace
}  // namespace quorvex
