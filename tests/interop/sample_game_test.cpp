// The sample game as the real peers and our own readers see it: isoinfo and
// osirrox list and extract the disc image and every CVM container exactly
// as the generator laid them out, our image set reads every file at its
// size, and the packs, translation folder and digest list hold what the
// game says.
#include "mkgame/sample_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "mkgame/file_data.h"
#include "support/iso_listing.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/iso.h"
#include "util/pfs.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using mkgame::FileData;
using mkgame::SampleGame;
using test::TempDir;

std::string md5sum(const fs::path& file) {
    std::string out = test::runOk({"md5sum", file.string()});
    return out.substr(0, 32);
}

std::string containerFile(const std::string& mount) {
    for (const OrrathelMount& m : orrathelMounts)
        if (mount == m.name) return m.file;
    return {};
}

// The files of one container of the game (empty mount: the disc's root),
// path inside it ("/NAME") -> the file.
std::map<std::string, const mkgame::ImageFile*> filesOf(const SampleGame& game, const std::string& mount) {
    std::map<std::string, const mkgame::ImageFile*> files;
    for (const mkgame::ImageFile& f : game.image) {
        if (mkgame::mountOf(f.path) != mount) continue;
        files["/" + (mount.empty() ? f.path : f.path.substr(mount.size() + 1))] = &f;
    }
    return files;
}

// Every file of every container, as isoinfo lists it and osirrox extracts
// it, against what the game holds; file extents follow the order the files
// were added in, and the room asked for after a file is free.
void expectPeersSeeTheGame(const SampleGame& game, const fs::path& image, bool compareBytes) {
    TempDir scratch;
    std::vector<std::string> mounts{""};
    for (const OrrathelMount& m : orrathelMounts) mounts.push_back(m.name);
    for (const std::string& mount : mounts) {
        SCOPED_TRACE("container '" + mount + "'");
        fs::path plain = image;
        if (!mount.empty()) {
            const fs::path cvm = scratch / (mount + ".cvm");
            test::runOk({"osirrox", "-indev", image.string(), "-extract", "/" + containerFile(mount), cvm.string()});
            plain = scratch / (mount + ".iso");
            test::stripCvmHeader(cvm, plain);
        }
        auto expected = filesOf(game, mount);
        if (mount.empty())
            for (const OrrathelMount& m : orrathelMounts) expected.erase("/" + std::string(m.file));
        std::map<std::string, test::ListedEntry> listed;
        for (const test::ListedEntry& e : test::isoinfoListing(plain))
            if (!e.directory) listed[e.path] = e;
        if (mount.empty()) {
            for (const OrrathelMount& m : orrathelMounts) EXPECT_EQ(listed.erase("/" + std::string(m.file)), 1u);
        }
        ASSERT_EQ(listed.size(), expected.size());
        std::vector<std::pair<size_t, uint32_t>> extentsByOrder;
        for (const auto& [path, file] : expected) {
            ASSERT_TRUE(listed.count(path)) << path;
            EXPECT_EQ(listed[path].size, file->data.size()) << path;
            extentsByOrder.emplace_back(static_cast<size_t>(file - game.image.data()), listed[path].extent);
        }
        std::sort(extentsByOrder.begin(), extentsByOrder.end());
        for (size_t i = 1; i < extentsByOrder.size(); ++i) {
            const mkgame::ImageFile& before = game.image[extentsByOrder[i - 1].first];
            const uint64_t end = uint64_t{extentsByOrder[i - 1].second} * kIsoSectorSize + before.data.size();
            EXPECT_GE(uint64_t{extentsByOrder[i].second} * kIsoSectorSize, end + before.roomAfter) << before.path;
        }
        if (!compareBytes) continue;
        auto extracted = test::osirroxFiles(plain, scratch / (mount.empty() ? "disc" : mount));
        if (mount.empty())
            for (const OrrathelMount& m : orrathelMounts) extracted.erase("/" + std::string(m.file));
        ASSERT_EQ(extracted.size(), expected.size());
        for (const auto& [path, file] : expected) {
            ASSERT_TRUE(extracted.count(path)) << path;
            EXPECT_TRUE(extracted[path] == mkgame::materialise(file->data)) << path;
        }
    }
}

// Our image set reads every file of the game at its size with its bytes,
// and an unbounded write into a file may use at least the room asked for.
void expectOurReaderSeesTheGame(const SampleGame& game, const fs::path& image) {
    ContainerPtr set = FS::setOrrathelIsos(image.string(), true);
    for (const mkgame::ImageFile& f : game.image) {
        SCOPED_TRACE(f.path);
        ContainerPtr node = set->get(f.path);
        ASSERT_TRUE(node->isFile());
        EXPECT_EQ(node->size(), f.data.size());
        EXPECT_TRUE(node->readAll() == mkgame::materialise(f.data));
        node->close();
        auto* entry = dynamic_cast<IsoEntry*>(node.get());
        ASSERT_NE(entry, nullptr);
        const uint64_t sectors = (f.data.size() + kIsoSectorSize - 1) / kIsoSectorSize;
        EXPECT_GE(entry->iso->room(*entry), sectors * kIsoSectorSize + f.roomAfter);
    }
    FS::closeImage(set);
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

FileData randomFile(uint32_t seed, uint64_t size, const std::string& head = {}) {
    FileData data;
    data.bytes = bytesOf(head);
    data.randomSeed = seed;
    data.randomSize = size;
    return data;
}

// A game made by hand, with what the writer must get right whatever the
// providers add: sub-directories, a lower-case extension, an empty file,
// room after a file, a root directory spanning several sectors, movies in
// a sub-directory of the pack.
SampleGame handMadeGame() {
    SampleGame game;
    game.add("SLUS_213.86", randomFile(1, 300'000,
                                       "\x7F"
                                       "ELF"));
    game.add("root/OV_PDVD_BTL_US.OVL", randomFile(2, 70'000));
    for (int n = 0; n < 250; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "root/F%03d.BIN", n);
        game.add(name, randomFile(100 + n, static_cast<uint64_t>(n * 37)));
    }
    game.add("npc/TV_AJI.npc", randomFile(3, 5000));
    game.add("btl/BTL_USU.BIN", randomFile(4, 12'345), 40'000);
    game.add("btl/BTL_ENM.BIN", randomFile(5, 2048));
    game.add("ev/SUB/DEEP/X.TM2", randomFile(6, 4097));
    game.add("ev/SUB/Y.TM2", bytesOf("picture"));
    game.add("mov/M1.PSS", randomFile(7, 100'000, "movie"), 3 * 2048);
    game.add("field/EMPTY.BIN", std::vector<uint8_t>{});
    game.addTranslation("exe/font.width", std::vector<uint8_t>{1, 2, 3});
    game.addTranslation("script2/MAP.txt", "Hola\r\nAdiós\r\n");
    game.movies["M1.PSS"] = randomFile(8, 90'000);
    game.movies["sub/inner.bin"] = randomFile(9, 10);
    game.moviesUndub["M1.PSS"] = randomFile(10, 95'000);
    game.deliberateGaps.push_back("map NOLINES.PKB has no line file");
    return game;
}

std::map<std::string, std::vector<uint8_t>> readPack(const fs::path& file) {
    auto stream = std::make_shared<MovieDeCrypt>(std::make_shared<BufferedFileStream>(file, FileMode::Read, 8192));
    PFS pack(stream);
    std::map<std::string, std::vector<uint8_t>> entries;
    for (const auto& entry : pack.entries) {
        if (entry->isDirectory) continue;
        entries[entry->path] = entry->readAll();
        entry->close();
    }
    return entries;
}

std::map<std::string, std::vector<uint8_t>> expectedPack(const std::map<std::string, FileData>& movies) {
    std::map<std::string, std::vector<uint8_t>> entries;
    for (const auto& [name, data] : movies) entries[name] = mkgame::materialise(data);
    return entries;
}

TEST(SampleWriter, PeersAndOurReaderSeeEveryFileAsWritten) {
    SampleGame game = handMadeGame();
    TempDir out;
    mkgame::writeSampleGame(game, out.path());
    expectPeersSeeTheGame(game, out / "english.iso", true);
    expectOurReaderSeesTheGame(game, out / "english.iso");

    // isoinfo sees the sub-directories and the lower-case name as recorded.
    TempDir scratch;
    test::runOk(
        {"osirrox", "-indev", (out / "english.iso").string(), "-extract", "/TO7EV.CVM", (scratch / "ev.cvm").string()});
    test::stripCvmHeader(scratch / "ev.cvm", scratch / "ev.iso");
    std::vector<std::string> evPaths;
    for (const auto& e : test::isoinfoListing(scratch / "ev.iso")) evPaths.push_back(e.path);
    EXPECT_EQ(evPaths, (std::vector<std::string>{"/SUB", "/SUB/DEEP", "/SUB/DEEP/X.TM2", "/SUB/Y.TM2"}));
    test::runOk({"osirrox", "-indev", (out / "english.iso").string(), "-extract", "/TO7NPC.CVM",
                 (scratch / "npc.cvm").string()});
    test::stripCvmHeader(scratch / "npc.cvm", scratch / "npc.iso");
    EXPECT_EQ(test::isoinfoListing(scratch / "npc.iso").at(0).path, "/TV_AJI.npc");
}

TEST(SampleWriter, PacksTranslationDigestsAndReadme) {
    SampleGame game = handMadeGame();
    TempDir out;
    mkgame::writeSampleGame(game, out.path());

    EXPECT_EQ(readPack(out / kMoviePack), expectedPack(game.movies));
    EXPECT_EQ(readPack(out / kMoviePackUndub), expectedPack(game.moviesUndub));
    // The toolbox reads the pack the same way.
    const std::vector<uint8_t> inner = mkgame::materialise(game.movies["sub/inner.bin"]);
    EXPECT_EQ(test::runOk({test::toolPath(), "pfs", "cat", (out / kMoviePack).string(), "sub/inner.bin", "--movie"}),
              std::string(inner.begin(), inner.end()));

    for (const auto& [path, bytes] : game.translation) EXPECT_EQ(test::readFile(out / "translation" / path), bytes);

    // The digests are md5sum's of the files osirrox extracts; checked files
    // the game lacks are comments.
    TempDir scratch;
    test::runOk(
        {"osirrox", "-indev", (out / "english.iso").string(), "-extract", "/SLUS_213.86", (scratch / "exe").string()});
    test::runOk({"osirrox", "-indev", (out / "english.iso").string(), "-extract", "/TO7ROOT.CVM",
                 (scratch / "root.cvm").string()});
    test::stripCvmHeader(scratch / "root.cvm", scratch / "root.iso");
    test::runOk({"osirrox", "-indev", (scratch / "root.iso").string(), "-extract", "/OV_PDVD_BTL_US.OVL",
                 (scratch / "btl.ovl").string()});
    const std::string digests = test::readText(out / "digests.txt");
    EXPECT_NE(digests.find("\nSLUS_213.86 " + md5sum(scratch / "exe") + "\n"), std::string::npos) << digests;
    EXPECT_NE(digests.find("\nroot/OV_PDVD_BTL_US.OVL " + md5sum(scratch / "btl.ovl") + "\n"), std::string::npos);
    EXPECT_NE(digests.find("\n# root/OV_PDVD_SKIT_US.OVL"), std::string::npos);

    EXPECT_NE(test::readText(out / "README.txt").find("map NOLINES.PKB has no line file"), std::string::npos);
}

TEST(SampleGameImage, PeersAndOurReaderSeeTheGeneratedGame) {
    const test::SampleGamePaths& sample = test::sampleGame();
    expectPeersSeeTheGame(sample.game, sample.image, true);
    expectOurReaderSeesTheGame(sample.game, sample.image);
    EXPECT_EQ(readPack(sample.moviePack), expectedPack(sample.game.movies));
    EXPECT_EQ(readPack(sample.moviePackUndub), expectedPack(sample.game.moviesUndub));
}

TEST(SampleGameImage, UndubImageIsListedAsWrittenAndHasTheLargeEventContainer) {
    mkgame::Options undub;
    undub.undub = true;
    const test::SampleGamePaths& sample = test::sampleGame(undub);
    expectPeersSeeTheGame(sample.game, sample.image, false);
    test::SampleRun run(undub);
    EXPECT_GT(FS::input->get("TO7EV.CVM")->size(), static_cast<uint64_t>(kUndubEventSize));
    EXPECT_TRUE(isUndub());
}

// The files the jobs open, where they open them, at the sizes and counts
// the jobs rely on, read through our image set.
TEST(SampleGameImage, HoldsTheFilesTheJobsOpen) {
    test::SampleRun run;
    const struct {
        const char* path;
        uint64_t size;  // 0: any size but empty
    } files[] = {
        {"root/FIELD00.SB7", 0},
        {"root/FIELD01.SB7", 0},
        {"root/FIELD02.SB7", 0},
        {"root/FIELD03.SB7", 0},
        {"root/TOAEND_US.TXT", 0},
        {"root/SKIT001.DAT", 0},
        {"btl/BTL_USU.BIN", 0},
        {"btl/BTL_ENM.BIN", 0},
        {"ev/PK_ETC.TM2", 1'984'512},
        {"field/F1.SLZ", 0},
        {"field/FD_ITEM_DATA.ID7", 146 * 40},
        {"field/FD_COLI_DATA.CB7", 176 * 212},
        {"map/MAP.PKF", 0},
        {"map/COK_D02.PKB", 0},
        {"map/GRA_D00.PKB", 0},
        {"map/TESTMAP.PKB", 0},
        {"map/CHP_T00E.PKB", 0},
        {"map/ICE_D04E.PKB", 0},
        {"map/SHI_D00E.PKB", 0},
        {"npc/TV_AJI.npc", 0},
        {"npc/TV_YUR.npc", 0},
        {"se/CHT_000.SKT", 0},
        {"se/CHT_537.SKT", 0},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        ASSERT_TRUE(FS::input->get(f.path)->isFile());
        if (f.size)
            EXPECT_EQ(FS::input->get(f.path)->size(), f.size);
        else
            EXPECT_GT(FS::input->get(f.path)->size(), 0u);
    }
    const struct {
        const char* mount;
        const char* prefix;
        const char* suffix;
        size_t count;
    } counts[] = {{"se", "CHT_", ".SKT", 538}, {"npc", "TV_", ".npc", 47}, {"root", "", "", 209}};
    for (const auto& c : counts) {
        size_t found = 0;
        for (const ContainerPtr& child : FS::input->get(c.mount)->children()) {
            const std::string& name = child->name;
            if (name.empty() || name.rfind(c.prefix, 0) != 0 || name.size() < std::strlen(c.suffix)) continue;
            if (name.compare(name.size() - std::strlen(c.suffix), std::string::npos, c.suffix) == 0) ++found;
        }
        EXPECT_EQ(found, c.count) << c.mount << "/" << c.prefix << "*" << c.suffix;
    }
    ContainerPtr usu = FS::input->get("btl/BTL_USU.BIN");
    EXPECT_EQ(readPointerTable(usu->open(FileMode::Read)).size(), 21u);
    usu->close();
    // The released image, not an UNDUB one.
    EXPECT_LT(FS::input->get("TO7EV.CVM")->size(), static_cast<uint64_t>(kUndubEventSize));
}

}  // namespace
}  // namespace quorvex
