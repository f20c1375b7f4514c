/*
 * Tests the MD5 digest of streams, the reading of digest lists and the message boxes that can end
 * a run. The published RFC digests establish the algorithm first; the later stream tests compare
 * against one of them or against a second digest of the same bytes. The list tests go from parsing
 * to the table the check really uses. The box tests install a ScriptedUi with setUi, which answers
 * and records each box, and take it out again at the end because it is shared by the process.
 */
#include "app/check.h"

#include <gtest/gtest.h>

#include <string>

#include "app/ui.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {
namespace {

std::shared_ptr<MemoryStream> memoryOf(const std::string& text) {
    return std::make_shared<MemoryStream>(std::vector<uint8_t>(text.begin(), text.end()));
}

struct Rfc1321Case {
    const char* message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Case rfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The lengths matter: 62 bytes leave no room for the padding in a 64-byte MD5 block, and 80 bytes
// fill more than one block.
TEST(Md5, Rfc1321TestSuite) {
    for (const Rfc1321Case& c : rfc1321Suite) {
        auto stream = memoryOf(c.message);
        EXPECT_EQ(toHex(md5OfStream(*stream)), c.digest) << '"' << c.message << '"';
    }
}

TEST(Md5, DigestsTheWholeStreamAndKeepsItsPosition) {
    // Longer than one 4096-byte block, read from the middle.
    std::string text;
    // 1000 times 14 bytes make 14000: three full 4096-byte blocks and a part of 1712.
    for (int i = 0; i < 1000; ++i) text += "message digest";
    auto whole = memoryOf(text);
    Md5Digest expected = md5OfStream(*whole);
    auto stream = memoryOf(text);
    // 5000 lies inside the second block. The digest must still cover the bytes before it, and the
    // position must be back at 5000 afterwards.
    stream->setPosition(5000);
    EXPECT_EQ(md5OfStream(*stream), expected);
    EXPECT_EQ(stream->position(), 5000u);
    // One byte less must change the digest, which shows that the last, partly filled block counts
    // to its end.
    auto shorter = memoryOf(text.substr(0, text.size() - 1));
    EXPECT_NE(md5OfStream(*shorter), expected);
}

TEST(Md5, StopsWhereAWindowRunsPastItsParent) {
    // A window longer than its parent never reports end of stream; the
    // digest ends with the parent's last byte instead of looping.
    auto parent = memoryOf("abc");
    // The window claims 1000 bytes over a parent of 3, so the result must be the RFC digest of
    // 'abc'.
    SliceStreamNoClose window(parent, 0, 1000);
    EXPECT_EQ(toHex(md5OfStream(window)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, HexDigitsAreLowerCaseHighNibbleFirst) {
    // 0x0f shows that a leading zero is kept, and 0xf0 that the nibbles are not swapped.
    const uint8_t bytes[] = {0x00, 0x0f, 0xf0, 0xab, 0x5c, 0xff};
    EXPECT_EQ(toHex(bytes), "000ff0ab5cff");
    EXPECT_EQ(toHex(std::span<const uint8_t>()), "");
    // Upper-case digits are accepted on input, but the way back gives lower case.
    Md5Digest digest = digestFromHex("8E453175a88e7c075432e6a9a6d249dc");
    EXPECT_EQ(toHex(digest), "8e453175a88e7c075432e6a9a6d249dc");
    // In order: empty, too short, a last character that is no hex digit, and two digits too many.
    for (const char* bad : {"", "8e45", "8e453175a88e7c075432e6a9a6d249dg", "8e453175a88e7c075432e6a9a6d249dc00"})
        EXPECT_THROW(digestFromHex(bad), Error) << bad;
}

TEST(Md5, ReleasedFilesTableHasTheKnownDigests) {
    ASSERT_EQ(releaseDigests.size(), 5u);
    EXPECT_EQ(releaseDigests[0].path, "SLUS_213.86");
    ASSERT_EQ(releaseDigests[0].accepted.size(), 2u);
    EXPECT_EQ(toHex(releaseDigests[0].accepted[0]), "5687edaa1da9492b3d64f8f44838c63b");
    EXPECT_EQ(toHex(releaseDigests[0].accepted[1]), "673b09c5e28e9b7a454c81391b1dcedf");
    const char* overlays[][2] = {{"root/OV_PDVD_BTL_US.OVL", "8e453175a88e7c075432e6a9a6d249dc"},
                                 {"root/OV_PDVD_FIELD_US.OVL", "ef374ee306d6f29e0f4f14257b8c370a"},
                                 {"root/OV_PDVD_SFD_US.OVL", "42ddd78d8eb386d37e6a1f25668c28da"},
                                 {"root/OV_PDVD_SKIT_US.OVL", "5bcf3ec462951a04316e39759a8c285b"}};
    // Entry 0 was checked above, so overlay i is compared with table entry i + 1.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(releaseDigests[i + 1].path, overlays[i][0]);
        ASSERT_EQ(releaseDigests[i + 1].accepted.size(), 1u);
        EXPECT_EQ(toHex(releaseDigests[i + 1].accepted[0]), overlays[i][1]);
    }
}

TEST(DigestList, ReadsPathsDigestsAndComments) {
    const std::string a = "5687edaa1da9492b3d64f8f44838c63b", b = "673b09c5e28e9b7a454c81391b1dcedf";
    // Mixes blanks and tabs between fields, a comment after the digests, a CR LF end, an indented
    // line and a commented-out entry without a line end. Only the two real entries may remain.
    auto list = parseDigestList("# the sample game\n\nSLUS_213.86 " + a + "\t" + b + "  # two accepted\r\n" +
                                "  root/OV_PDVD_BTL_US.OVL\t" + b + "\n#root/X " + a);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "SLUS_213.86");
    ASSERT_EQ(list[0].accepted.size(), 2u);
    EXPECT_EQ(toHex(list[0].accepted[0]), a);
    EXPECT_EQ(toHex(list[0].accepted[1]), b);
    EXPECT_EQ(list[1].path, "root/OV_PDVD_BTL_US.OVL");
    ASSERT_EQ(list[1].accepted.size(), 1u);
    EXPECT_EQ(toHex(list[1].accepted[0]), b);
    EXPECT_TRUE(parseDigestList("").empty());
    EXPECT_TRUE(parseDigestList("# nothing\n  \n").empty());
}

TEST(DigestList, BadLinesAreErrorsNamingTheLine) {
    const std::string a = "5687edaa1da9492b3d64f8f44838c63b";
    // Comment and blank lines count in the line number. In the second text the digest stands after
    // '#', so the path has none. A repeated path is refused even when its digest is the same.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"SLUS_213.86\n", "Digest list, line 1: 'SLUS_213.86' has no digest"},
        {"# c\nSLUS_213.86 # " + a + "\n", "Digest list, line 2: 'SLUS_213.86' has no digest"},
        {"SLUS_213.86 " + a + "\nSLUS_213.86 " + a, "Digest list, line 2: 'SLUS_213.86' is listed twice"},
        {"SLUS_213.86 5687edaa\n", "Digest list, line 1: '5687edaa' is not an MD5 digest"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::errorOf([&] { parseDigestList(c.text); }), c.error) << c.text;
}

// The build chose its digest list: the file it was made with (the sample
// game's, or QUORVEX_DIGESTS), or none and the release digests.
TEST(DigestList, TheCheckAcceptsTheBuildsList) {
    const std::string file = QUORVEX_BUILT_DIGESTS_FILE;
    // Without a list file the embedded text must be empty and the check must fall back to the
    // release table, entry by entry.
    if (file.empty()) {
        EXPECT_TRUE(builtDigestList().empty());
        ASSERT_EQ(expectedDigests.size(), releaseDigests.size());
        for (size_t i = 0; i < releaseDigests.size(); ++i) {
            EXPECT_EQ(expectedDigests[i].path, releaseDigests[i].path);
            EXPECT_EQ(expectedDigests[i].accepted, releaseDigests[i].accepted);
        }
        return;
    }
    // The embedded text must equal the file exactly; the parsed entries are then compared with the
    // ones the check uses.
    EXPECT_EQ(std::string(builtDigestList()), test::readText(file));
    auto listed = parseDigestList(test::readText(file));
    ASSERT_EQ(expectedDigests.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(expectedDigests[i].path, listed[i].path);
        EXPECT_EQ(expectedDigests[i].accepted, listed[i].accepted);
    }
}

// Runs `action`, which must end in the silent abort.
template <typename Action>
void expectSilentAbort(Action action) {
    // An exception that is not an Error is not caught here and fails the test by itself.
    try {
        action();
        ADD_FAILURE() << "no abort";
    } catch (const Error& error) {
        EXPECT_TRUE(error.silent()) << error.what();
    }
}

TEST(CheckBoxes, AskContinueIsAWarningWithCancelAsDefault) {
    // The answers are used in order: Ok lets the first call return, Cancel makes the second one
    // abort.
    auto scripted = std::make_shared<ScriptedUi>(std::vector<UiAnswer>{UiAnswer::Ok, UiAnswer::Cancel});
    setUi(scripted);
    EXPECT_NO_THROW(askContinue("¿Seguir?"));
    expectSilentAbort([] { askContinue("¿Seguir?"); });
    ASSERT_EQ(scripted->asked.size(), 2u);
    for (const UiMessage& box : scripted->asked) {
        EXPECT_EQ(box.text, "¿Seguir?");
        EXPECT_EQ(box.caption, "Atención");
        EXPECT_EQ(box.buttons, UiButtons::OkCancel);
        EXPECT_EQ(box.icon, UiIcon::Warning);
        // The second button of an OkCancel box is Cancel, so accepting the default stops the run
        // instead of going on.
        EXPECT_TRUE(box.secondButtonDefault);
        EXPECT_EQ(defaultAnswer(box), UiAnswer::Cancel);
    }
    setUi(nullptr);
}

TEST(CheckBoxes, FailWithMessageShowsAnErrorBoxThenAbortsSilently) {
    // No answers are scripted: the abort must follow whatever the box returns, as it offers only
    // Ok.
    auto scripted = std::make_shared<ScriptedUi>();
    setUi(scripted);
    expectSilentAbort([] { failWithMessage("Algo falta."); });
    ASSERT_EQ(scripted->asked.size(), 1u);
    const UiMessage& box = scripted->asked[0];
    EXPECT_EQ(box.text, "Algo falta.");
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.buttons, UiButtons::Ok);
    EXPECT_EQ(box.icon, UiIcon::Warning);
    EXPECT_TRUE(box.secondButtonDefault);
    setUi(nullptr);
}

}  // namespace
}  // namespace quorvex
