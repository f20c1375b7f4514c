// The windows' pictures and sounds from the patch archive: every picture the
// windows read decodes at the size its window shows it, the see-through key
// of the progress picture survives decoding, and the WAV reader takes the
// menu sounds and refuses or trims malformed files.
#include "app/gui/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

TEST(Media, EveryPictureOfTheWindowsDecodesAtItsSize) {
    struct Case {
        std::string path;
        QSize size;
    };
    std::vector<Case> cases = {{"patcher/bg.jpg", {640, 480}},
                               {"patcher/pbg.jpg", {424, 312}},
                               {"patcher/secret.jpg", {302, 452}},
                               {"patcher/roll/success.jpg", {400, 216}},
                               {"patcher/roll/fail.jpg", {400, 216}}};
    // Numbers 0 to 7 only; number 8 is the missing picture asked for at the end of this test.
    for (int i = 0; i < 8; ++i) cases.push_back({"patcher/roll/" + std::to_string(i) + ".jpg", {400, 216}});
    for (const Case& c : cases) {
        QImage picture = decodePicture(c.path);
        EXPECT_EQ(picture.size(), c.size) << c.path;
        // A drawn picture, not a flat colour: many distinct colours on a
        // grid over it.
        QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
        // One point is sampled every 8 pixels each way, so even the smallest grid, from a 400x216
        // picture, gives 50 x 27 = 1350 points. A flat picture would leave a single colour in this
        // list.
        std::vector<QRgb> seen;
        for (int y = 0; y < rgb.height(); y += 8)
            for (int x = 0; x < rgb.width(); x += 8)
                if (std::find(seen.begin(), seen.end(), rgb.pixel(x, y)) == seen.end()) seen.push_back(rgb.pixel(x, y));
        EXPECT_GT(seen.size(), 100u) << c.path;
    }
    // A missing picture raises the archive's error naming it; an entry that
    // is no picture, an error naming the entry.
    EXPECT_NE(test::errorOf([] { decodePicture("patcher/roll/8.jpg"); }).find("'8.jpg' doesn't exists"),
              std::string::npos);
    // This entry is found in the archive, so the error comes from decoding and not from the
    // lookup.
    EXPECT_EQ(test::errorOf([] { decodePicture("version.patch"); }), "'version.patch' is not a JPEG picture");
}

TEST(Media, PicturesOfAnotherSizeAreFittedToTheirBox) {
    QImage wide(800, 216, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // The blue band fills columns 200 to 599, exactly the middle 400 of 800. The height already
    // matches the box, so a centred cut moves source column 200 to 0 and 599 to 399, while
    // squeezing the whole width would leave red at both edges.
    for (int x = 200; x < 600; ++x)
        for (int y = 0; y < 216; ++y) wide.setPixel(x, y, qRgb(0, 0, 255));
    QImage fitted = fitPicture(wide, QSize(400, 216));
    EXPECT_EQ(fitted.size(), QSize(400, 216));
    EXPECT_EQ(fitted.pixel(0, 100), qRgb(0, 0, 255));  // the middle kept, the sides cut
    EXPECT_EQ(fitted.pixel(399, 100), qRgb(0, 0, 255));
    // A quarter of the box each way (100 x 4 = 400, 54 x 4 = 216), so this picture has to be
    // enlarged and nothing needs cutting.
    QImage small(100, 54, QImage::Format_RGB32);
    small.fill(Qt::green);
    EXPECT_EQ(fitPicture(small, QSize(400, 216)).size(), QSize(400, 216));
}

// Least significant byte first, as RIFF stores its numbers: 100 becomes 0x64, 0, 0, 0.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// `length` overrides only the number written in the header, not the bytes that follow, so a case
// can claim 5000 bytes over a body of 100. `name` needs at least four characters, since four are
// copied from it unchecked.
std::vector<uint8_t> chunk(const char* name, std::vector<uint8_t> body, std::optional<uint32_t> length = {}) {
    std::vector<uint8_t> out(name, name + 4);
    auto n = le32(length.value_or(static_cast<uint32_t>(body.size())));
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), body.begin(), body.end());
    // The padding byte of an odd body is not counted in its length: three bytes are written with
    // length 3 but take 8 + 4 = 12 bytes in the file.
    if (body.size() % 2 && !length) out.push_back(0);
    return out;
}
std::vector<uint8_t> fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> b = {uint8_t(format), uint8_t(format >> 8), uint8_t(channels), uint8_t(channels >> 8)};
    // The byte rate for 22050 Hz, mono, 16 bits is 22050 x 1 x 16 / 8 = 44100, and the frame size
    // below is 1 x 16 / 8 = 2.
    auto r = le32(rate), bytes = le32(rate * channels * bits / 8);
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), bytes.begin(), bytes.end());
    uint16_t align = channels * bits / 8;
    b.insert(b.end(), {uint8_t(align), uint8_t(align >> 8), uint8_t(bits), uint8_t(bits >> 8)});
    return chunk("fmt ", b);
}
// The outer length covers the "WAVE" mark and the finished inner chunks with their headers: 4 + 24
// + 108 = 136 for the plain case.
std::vector<uint8_t> riff(std::vector<std::vector<uint8_t>> chunks) {
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

TEST(Media, WavReader) {
    for (const char* name : {"patcher/cursor1.wav", "patcher/cursor2.wav", "patcher/cursor3.wav"}) {
        WavData wav;
        ASSERT_TRUE(parseWav(FS::readPatch(name), wav)) << name;
        EXPECT_EQ(wav.channels, 1) << name;
        EXPECT_EQ(wav.sampleRate, 22050) << name;
        EXPECT_EQ(wav.bitsPerSample, 16) << name;
        // Short menu sounds: between 20 ms and half a second.
        size_t ms = wav.samples.size() / 2 * 1000 / 22050;
        // `samples` holds bytes, two for each mono 16-bit frame, so 20 ms is 441 frames or 882
        // bytes.
        EXPECT_GE(ms, 20u) << name;
        EXPECT_LE(ms, 500u) << name;
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool ok;
        // Bytes expected in `wav.samples`, not frames.
        size_t samples;
    };
    std::vector<uint8_t> pcm(100, 0x40);
    const Case cases[] = {
        {"plain", riff({fmt(1, 1, 22050, 16), chunk("data", pcm)}), true, 100},
        {"8-bit stereo", riff({fmt(1, 2, 8000, 8), chunk("data", pcm)}), true, 100},
        {"an odd chunk before the format", riff({chunk("LIST", {1, 2, 3}), fmt(1, 1, 44100, 16), chunk("data", pcm)}),
         true, 100},
        {"data longer than the file", riff({fmt(1, 1, 22050, 16), chunk("data", pcm, 5000)}), true, 100},
        {"a partial frame at the end", riff({fmt(1, 2, 22050, 16), chunk("data", std::vector<uint8_t>(102, 1))}), true,
         100},
        {"empty", {}, false, 0},
        {"not RIFF", std::vector<uint8_t>(64, 'x'), false, 0},
        {"float samples", riff({fmt(3, 1, 22050, 32), chunk("data", pcm)}), false, 0},
        {"24-bit samples", riff({fmt(1, 1, 22050, 24), chunk("data", pcm)}), false, 0},
        {"no channels", riff({fmt(1, 0, 22050, 16), chunk("data", pcm)}), false, 0},
        {"data before the format", riff({chunk("data", pcm), fmt(1, 1, 22050, 16)}), false, 0},
        {"no data", riff({fmt(1, 1, 22050, 16)}), false, 0},
        {"a chunk longer than the file", riff({chunk("LIST", {1, 2}, 0xFFFFFFF0u), fmt(1, 1, 22050, 16)}), false, 0},
    };
    // With 16-bit stereo a frame is 4 bytes, so 102 bytes of data hold 25 whole frames and the
    // last 2 bytes are dropped. The length 0xFFFFFFF0 is chosen to overflow: that chunk's body
    // starts at byte 20, and the sum wraps round to 4 in 32 bits.
    for (const Case& c : cases) {
        WavData wav;
        EXPECT_EQ(parseWav(c.file, wav), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(wav.samples.size(), c.samples) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvex
