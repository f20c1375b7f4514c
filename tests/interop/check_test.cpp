// The input image checks on images made by xorriso, digests against md5sum.
#include "app/check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/ui.h"
#include "app/web_settings.h"
#include "support/game_image.h"
#include "support/pfs_archive.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The order counts: SetUp fills expectedDigests in this order, okLines() prints in it, and the
// test of the failing files reaches entries 0, 2 and 4 by index. An entry put in the middle shifts
// those indexes.
const char* const kDigested[] = {"SLUS_213.86", "root/OV_PDVD_BTL_US.OVL", "root/OV_PDVD_FIELD_US.OVL",
                                 "root/OV_PDVD_SFD_US.OVL", "root/OV_PDVD_SKIT_US.OVL"};

// Compared whole with the message of the Error that ends the check, so a changed space or accent
// fails the test.
const std::string kJapanese =
    "Versión no soportada: Se ha detectado que ha especificado la ISO de la versión japonesa del 'Orrathel' (no "
    "soportada por nuestro parcheador). Este parcheador solo acepta la versión americana (USA)";
const std::string kNotUsa = "La ISO especificada no es la versión USA de 'Orrathel'";
const std::string kUndubQuestion =
    "Versión UNDUB detectada. No hemos probado esta versión extensivamente, así que no podemos garantizar que "
    "funcione correctamente de principio a fin. La primera versión de la UNDUB no tiene voces en las skits. Y aún la "
    "segunda versión tiene algunas skits desincronizadas. ¿Deseas continuar con el proceso de parcheo igualmente?";

// TO7EV.CVM may claim up to this size: the image is padded (sparsely) so
// that the claimed bytes lie inside it.
constexpr uint64_t kRoomForAnUndubEventFile = 810'000'000;

// Everything the check reads is global: the mounted sets in FS, the ui, the web settings and
// expectedDigests. SetUp fills them for each test. A test then changes `game` or the digests as it
// needs, builds and mounts the image with one of the open functions, and calls runCheck(). The
// image is built only at that moment, so changes to `game` made after it do not reach the file.
class Check : public ::testing::Test {
protected:
    void SetUp() override {
        FS::initialise(std::make_shared<FileContainer>());
        // A test that wants scripted answers puts a new ScriptedUi in `boxes` and has to call
        // setUi again, or the check would go on asking this one.
        setUi(boxes);
        // Both addresses turn up in the box about a missing movie pack, whose text the tests
        // compare whole.
        webSettings().projectPage = "http://proyecto.test/";
        webSettings().downloadTracker = "http://descargas.test/tracker";
        // The made-up image's own digests stand for the released ones.
        expectedDigests.clear();
        // Taken from the undamaged files, before the test body runs. A byte changed later in
        // `game` therefore no longer matches its digest. Each entry starts with one accepted
        // digest; tests insert more where they need them.
        for (const char* path : kDigested)
            expectedDigests.push_back({path, {digestFromHex(test::md5sumOf(game.file(path).bytes))}});
    }
    void TearDown() override {
        setUi(nullptr);
        // TearDown runs before the fixture's members are destroyed, so both sets are let go while
        // the temporary directory still exists.
        FS::input.reset();
        FS::output.reset();
    }

    // Builds the image and opens it as the input set.
    void open(uint64_t minimumSize = 0) {
        test::buildGameImage(game, "game.iso", minimumSize);
        FS::openInput("game.iso");
    }
    void openWithEventFileOf(uint32_t size) {
        test::buildGameImage(game, "game.iso", kRoomForAnUndubEventFile);
        // Only the recorded size changes, between building and opening, so an event file of
        // 800,000,001 bytes is claimed without being written.
        test::setRecordedSize("game.iso", "TO7EV.CVM", size);
        FS::openInput("game.iso");
    }
    void putPack(const char* name) { test::writeMoviePack(name); }

    // Runs the check; returns what it printed and the error's message
    // ("" for a silent abort), or nullopt when it passed.
    std::optional<std::string> runCheck(std::string& out) {
        // The capture begins right before the check, so `out` holds only what checkInputImage
        // printed. It ends below the try block, reached both when the check passes and when it
        // throws an Error.
        testing::internal::CaptureStdout();
        std::optional<std::string> failure;
        try {
            checkInputImage(nullptr);
        } catch (const Error& error) {
            failure = error.what();
        }
        out = testing::internal::GetCapturedStdout();
        return failure;
    }

    // The console output of a run in which each digest agrees: one line per entry, in the order of
    // kDigested.
    static std::string okLines() {
        std::string lines;
        for (const char* path : kDigested) lines += std::string("Comprobando HASH: '") + path + "'...OK\n";
        return lines;
    }

    // Declared first, so it is made before the other members and destroyed after them.
    test::TempDir dir{true};
    test::FakeGameImage game = test::orrathelImage();
    std::shared_ptr<ScriptedUi> boxes = std::make_shared<ScriptedUi>();
};

// The plain case the others vary: right executable, normal pack, ordinary event file. No box may
// appear, as an image that needs no decision must not stop the user.
TEST_F(Check, AcceptsTheExpectedImage) {
    putPack(kMoviePack);
    open();
    std::string out;
    EXPECT_EQ(runCheck(out), std::nullopt);
    EXPECT_EQ(out, okLines());
    EXPECT_TRUE(boxes->asked.empty());
    EXPECT_TRUE(isUSA());
    EXPECT_FALSE(isJapanese());
    EXPECT_FALSE(isUndub());
}

TEST_F(Check, AnExecutableMatchingTheSecondAcceptedDigestPasses) {
    putPack(kMoviePack);
    open();
    Md5Digest other = digestFromHex("5687edaa1da9492b3d64f8f44838c63b");
    // The foreign digest goes in front, so the real one is now second. The check passes only if it
    // looks beyond the first accepted digest.
    expectedDigests[0].accepted.insert(expectedDigests[0].accepted.begin(), other);
    ASSERT_EQ(expectedDigests[0].accepted.size(), 2u);
    std::string out;
    EXPECT_EQ(runCheck(out), std::nullopt);
    EXPECT_EQ(out, okLines());
}

TEST_F(Check, EveryFailingFileIsReportedWithTheFirstAcceptedDigest) {
    putPack(kMoviePack);
    // Damage the executable and two overlays.
    for (const char* path : {"SLUS_213.86", "root/OV_PDVD_FIELD_US.OVL", "root/OV_PDVD_SKIT_US.OVL"})
        game.file(path).bytes[100] ^= 0x40;
    const std::string first = "5687edaa1da9492b3d64f8f44838c63b";
    // The executable now accepts two digests and matches neither. The report is expected to name
    // the one in front.
    expectedDigests[0].accepted.insert(expectedDigests[0].accepted.begin(), digestFromHex(first));
    open();
    std::string out;
    std::optional<std::string> failure = runCheck(out);
    ASSERT_TRUE(failure);
    // Builds one file's part of the report. The obtained digest comes from md5sum over the damaged
    // bytes, so the program's own MD5 is checked against another implementation here as well.
    auto line = [&](const std::string& path, const std::string& expected) {
        return "\n'" + path + "'. Esperado:'" + expected + "'. Obtenido:'" + test::md5sumOf(game.file(path).bytes) +
               "'.";
    };
    // Entries 2 and 4 are the FIELD and SKIT overlays in kDigested. The failing files are joined
    // into a single message in list order, with the matching ones left out.
    EXPECT_EQ(*failure, "Fallo de comprobación de md5 en los siguientes ficheros:" + line("SLUS_213.86", first) +
                            line("root/OV_PDVD_FIELD_US.OVL", toHex(expectedDigests[2].accepted[0])) +
                            line("root/OV_PDVD_SKIT_US.OVL", toHex(expectedDigests[4].accepted[0])));
    // Every file was digested: one console line each.
    EXPECT_EQ(out,
              "Comprobando HASH: 'SLUS_213.86'...Error!\n"
              "Comprobando HASH: 'root/OV_PDVD_BTL_US.OVL'...OK\n"
              "Comprobando HASH: 'root/OV_PDVD_FIELD_US.OVL'...Error!\n"
              "Comprobando HASH: 'root/OV_PDVD_SFD_US.OVL'...OK\n"
              "Comprobando HASH: 'root/OV_PDVD_SKIT_US.OVL'...Error!\n");
    EXPECT_TRUE(boxes->asked.empty());
}

TEST_F(Check, AMissingDigestedFileEndsTheCheckWithNotFound) {
    putPack(kMoviePack);
    open();
    expectedDigests.push_back({"root/OV_PDVD_MISSING.OVL", {digestFromHex(std::string(32, '0'))}});
    std::string out;
    std::optional<std::string> failure = runCheck(out);
    ASSERT_TRUE(failure);
    // The quote stands directly before the name, so the message must give the last part of the
    // path without "root/".
    EXPECT_NE(failure->find("'OV_PDVD_MISSING.OVL' doesn't exists"), std::string::npos) << *failure;
}

TEST_F(Check, AnImageWithTheJapaneseExecutableIsRejectedFirst) {
    // Also UNDUB-sized and without movie packs: the Japanese test comes first.
    game.files.push_back({"SLPS_255.86", test::patternBytes(5000, 9)});
    openWithEventFileOf(800'000'001);
    // Both executables are in this image, so both tests hold. Only their order in the check
    // decides that the Japanese message is given.
    EXPECT_TRUE(isJapanese());
    EXPECT_TRUE(isUSA());
    std::string out;
    EXPECT_EQ(runCheck(out), kJapanese);
    // No console line means that the image was refused before any digest was computed.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(boxes->asked.empty());
}

TEST_F(Check, AnImageWithoutTheNorthAmericanExecutableIsRejected) {
    // The executable is still listed in expectedDigests, so a check that began with the digests
    // would end with "not found" instead of the message expected here.
    std::erase_if(game.files, [](const test::FakeFile& f) { return f.path == "SLUS_213.86"; });
    openWithEventFileOf(800'000'001);
    EXPECT_FALSE(isUSA());
    std::string out;
    EXPECT_EQ(runCheck(out), kNotUsa);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(boxes->asked.empty());
}

TEST_F(Check, UndubStartsAboveEightHundredMillionBytes) {
    // The two sizes on either side of the limit: exactly 800,000,000 bytes is still a normal
    // image, one byte more is UNDUB.
    struct Case {
        uint32_t size;
        bool undub;
    };
    for (Case c : {Case{800'000'000, false}, Case{800'000'001, true}}) {
        // Each round builds game.iso anew and mounts it again, so the second case does not see the
        // first one's recorded size.
        openWithEventFileOf(c.size);
        EXPECT_EQ(FS::input->get("TO7EV.CVM")->size(), c.size);
        EXPECT_EQ(isUndub(), c.undub) << c.size;
        // The container inside stays mounted and readable.
        EXPECT_EQ(FS::input->get("ev/EV0002.STR")->readAll(), game.file("ev/EV0002.STR").bytes);
    }
}

TEST_F(Check, AnUndubImageAsksOnceAndGoesOnWithBothPacks) {
    putPack(kMoviePack);
    putPack(kMoviePackUndub);
    openWithEventFileOf(800'000'001);
    // One scripted answer for the one expected question. The new ui must also be handed to setUi,
    // as SetUp installed the earlier one.
    boxes = std::make_shared<ScriptedUi>(std::vector<UiAnswer>{UiAnswer::Ok});
    setUi(boxes);
    std::string out;
    EXPECT_EQ(runCheck(out), std::nullopt);
    ASSERT_EQ(boxes->asked.size(), 1u);
    EXPECT_EQ(boxes->asked[0].text, kUndubQuestion);
    EXPECT_EQ(boxes->asked[0].caption, "Atención");
    EXPECT_EQ(boxes->asked[0].buttons, UiButtons::OkCancel);
    // Cancel is the default button, so pressing Enter without reading does not start patching an
    // UNDUB image.
    EXPECT_TRUE(boxes->asked[0].secondButtonDefault);
    // After the Ok the check goes on to the digests and prints all five lines.
    EXPECT_EQ(out, okLines());
}

TEST_F(Check, CancellingTheUndubQuestionAbortsSilently) {
    // Both packs are there, so the abort can only come from the answer.
    putPack(kMoviePack);
    putPack(kMoviePackUndub);
    openWithEventFileOf(800'000'001);
    boxes = std::make_shared<ScriptedUi>(std::vector<UiAnswer>{UiAnswer::Cancel});
    setUi(boxes);
    std::string out;
    EXPECT_EQ(runCheck(out), "");
    EXPECT_EQ(boxes->asked.size(), 1u);
    EXPECT_EQ(out, "");  // no digest was computed
}

TEST_F(Check, AnUndubImageNeedsTheUndubPack) {
    putPack(kMoviePack);  // the normal one does not do
    openWithEventFileOf(800'000'001);
    boxes = std::make_shared<ScriptedUi>(std::vector<UiAnswer>{UiAnswer::Ok});
    setUi(boxes);
    std::string out;
    EXPECT_EQ(runCheck(out), "");
    // The question comes first and the missing pack is reported after it. The empty output below
    // shows that the pack is looked for before the digests are computed.
    ASSERT_EQ(boxes->asked.size(), 2u);
    EXPECT_EQ(boxes->asked[0].text, kUndubQuestion);
    const UiMessage& box = boxes->asked[1];
    EXPECT_EQ(box.text,
              "No se ha encontrado el fichero 'quorvex-movies-undub.pak'. Este fichero es obligatorio. Se puede "
              "descargar de http://proyecto.test/ y de http://descargas.test/tracker : 'Pack de vídeos en castellano "
              "para Orrathel (para la UNDUB)'");
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.buttons, UiButtons::Ok);
    EXPECT_EQ(box.icon, UiIcon::Warning);
    EXPECT_EQ(out, "");
}

TEST_F(Check, ANormalImageNeedsTheNormalPack) {
    putPack(kMoviePackUndub);          // the UNDUB one does not do
    fs::create_directory(kMoviePack);  // nor a directory of that name
    open();
    std::string out;
    // The empty message is the silent abort: the box has already told the user, so there is
    // nothing left to report.
    EXPECT_EQ(runCheck(out), "");
    ASSERT_EQ(boxes->asked.size(), 1u);
    const UiMessage& box = boxes->asked[0];
    EXPECT_EQ(box.text,
              "No se ha encontrado el fichero 'quorvex-movies.pak. Este fichero es obligatorio. Se puede descargar de "
              "http://proyecto.test/ y de http://descargas.test/tracker : 'Pack de vídeos en castellano para "
              "Orrathel'");
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, UiIcon::Warning);
    EXPECT_EQ(out, "");
}

TEST_F(Check, ImagesOfDifferentLengthsAreRefused) {
    open();
    fs::copy_file("game.iso", "same.iso");
    // An exact copy has the same length and has to pass without a box. This shows that the refusal
    // below comes from the length alone.
    FS::output = FS::setOrrathelIsos("same.iso", false);
    EXPECT_NO_THROW(checkLengths());
    EXPECT_TRUE(boxes->asked.empty());

    fs::copy_file("game.iso", "longer.iso");
    // One sector of 2048 bytes more is enough to be refused.
    fs::resize_file("longer.iso", fs::file_size("game.iso") + 2048);
    FS::output = FS::setOrrathelIsos("longer.iso", false);
    // Caught by hand because the test needs the Error itself, to ask whether it is silent. FAIL()
    // records the failure when checkLengths() returns normally.
    try {
        checkLengths();
        FAIL() << "passed";
    } catch (const Error& error) {
        EXPECT_TRUE(error.silent()) << error.what();
    }
    ASSERT_EQ(boxes->asked.size(), 1u);
    EXPECT_EQ(boxes->asked[0].text, "Las isos de entrada y salida tienen longitudes diferentes.");
    EXPECT_EQ(boxes->asked[0].caption, "Error");
}

TEST(Md5Large, AgreesWithMd5sumBeyond512MiB) {
    // More than 2^32 bits, so the message length wraps a 32-bit counter.
    // Sparse, with data blocks spread over it and at its very end.
    test::TempDir dir;
    fs::path file = dir / "large.bin";
    // 629,145,723 bytes are 5,033,165,784 bits, above 2^32 = 4,294,967,296. The last 64-byte block
    // holds 59 bytes, too many to leave room for MD5's padding byte and 8-byte length, so the
    // padding takes one more block.
    const uint64_t size = 600ull * 1024 * 1024 + 123;
    {
        // The inner scope closes the stream, so everything is written before the size is checked
        // and the file is read.
        FileStream out(file, FileMode::Create);
        // 2^29 bytes are exactly 2^32 bits, the point where a 32-bit bit count wraps. The block
        // 4093 bytes further on overwrites most of the one before it, and the last block ends at
        // the file's last byte.
        for (uint64_t offset : {uint64_t{0}, uint64_t{1} << 29, (uint64_t{1} << 29) + 4093, size - 70000}) {
            out.setPosition(offset);
            out.writeExact(test::patternBytes(70000, static_cast<uint32_t>(offset)));
        }
    }
    ASSERT_EQ(fs::file_size(file), size);
    BufferedFileStream in(file, FileMode::Read);
    EXPECT_EQ(toHex(md5OfStream(in)), test::md5sumOf(file));
}

}  // namespace
}  // namespace quorvex
