/*
 * Turns archive bytes and skin data into what the windows show and play. Pictures are decoded and
 * can be scaled and cropped to a box, and the button skin becomes a style sheet. A sound passes
 * through parseWav into a buffer from which an audio sink reads while it plays. The output is one
 * process-wide object, built on first use and replaceable; the default one skips a sound it cannot
 * parse or play without reporting it.
 */
#include "app/gui/media.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QMediaDevices>
#include <cstring>
#include <mutex>

#include "app/window_model.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

namespace {

// name() gives "#rrggbb", the form style sheets take: 226, 188, 104 becomes "#e2bc68".
QString hex(SkinColour c) { return QColor(c.red, c.green, c.blue).name(); }

// One state's rule: text colour, border colour and fill.
QString rule(const char* selectors, const ButtonLook& look) {
    QString fill = look.flat() ? hex(look.fillTop)
                               : "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 " + hex(look.fillTop) + ", stop:0.5 " +
                                     hex(look.fillMiddle) + ", stop:1 " + hex(look.fillBottom) + ")";
    return QString(selectors) + " { color: " + hex(look.text) + "; border-color: " + hex(look.border) +
           "; background: " + fill + "; }";
}

}  // namespace

QString buttonStyleSheet() {
    const ButtonSkin& skin = kButtonSkin;
    // Later rules win: pressed over hot, disabled over everything.
    return "QPushButton { border: 1px solid; border-radius: " + QString::number(skin.cornerRadius) +
           "px; padding: 0px; }" + rule("QPushButton", skin.normal) +
           rule("QPushButton:hover, QPushButton:focus", skin.hot) + rule("QPushButton:pressed", skin.pressed) +
           rule("QPushButton:disabled", skin.disabled);
}

QImage decodePicture(std::string_view path) {
    std::vector<uint8_t> bytes = FS::readPatch(path);
    QImage picture;
    if (!picture.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPG"))
        throw Error("'" + std::string(path) + "' is not a JPEG picture");
    return picture;
}

// Scales until both sides cover the box, then cuts the overhang evenly. A 904 x 904 picture for a
// 302 x 452 box becomes 452 x 452 and loses 75 columns on each side. A null picture or an empty
// box returns the picture as it is.
QImage fitPicture(const QImage& picture, QSize box) {
    if (picture.size() == box || picture.isNull() || box.isEmpty()) return picture;
    QImage scaled = picture.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - box.width()) / 2, (scaled.height() - box.height()) / 2, box.width(),
                       box.height());
}

namespace {

// The top byte is made unsigned before its shift, because a value of 128 or more would run into
// the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Fields of `out` are set as chunks are read, so they are meaningful only when the result is true.
// The format chunk must precede the data, the first data chunk ends the scan, and other chunks are
// skipped.
bool parseWav(const std::vector<uint8_t>& wav, WavData& out) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    // The step check at the loop's end keeps this at or below wav.size(), so the unsigned
    // subtractions cannot wrap.
    size_t at = 12;
    // Chunks: a four-byte name, a 32-bit length and the data, padded to an
    // even length.
    while (wav.size() - at >= 8) {
        const uint8_t* chunk = wav.data() + at;
        uint64_t length = le32(chunk + 4);
        uint64_t available = wav.size() - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || length > available) return false;
            // Fields start after the 8-byte chunk header; the last one read ends at chunk + 24,
            // just within the 16 bytes required above. Format 1 is plain PCM.
            uint16_t format = le16(chunk + 8);
            out.channels = le16(chunk + 10);
            out.sampleRate = static_cast<int>(le32(chunk + 12));
            out.bitsPerSample = le16(chunk + 22);
            if (format != 1 || out.channels < 1 || out.channels > 8 || out.sampleRate < 1000 ||
                out.sampleRate > 192000 || (out.bitsPerSample != 8 && out.bitsPerSample != 16))
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            // A data chunk that claims more than the file holds is cut to
            // what is there.
            uint64_t size = std::min(length, available);
            // Drops a partial frame at the end: 16-bit stereo takes 4 bytes a frame, so 1003 bytes
            // become 1000.
            size -= size % static_cast<uint64_t>(out.channels * out.bitsPerSample / 8);
            out.samples.assign(chunk + 8, chunk + 8 + size);
            return true;
        }
        // An odd length has a pad byte, so 5 gives a step of 14. In 64 bits the sum cannot
        // overflow, even for the largest 32-bit length.
        uint64_t step = 8 + length + (length & 1);
        if (step > wav.size() - at) return false;
        at += step;
    }
    return false;
}

namespace {

// Plays through Qt Multimedia's audio sink on the default output. One sink
// at a time: starting a sound stops and replaces the previous one.
class QtSoundOutput : public SoundOutput {
public:
    void play(const std::vector<uint8_t>& wav) override {
        WavData data;
        if (!parseWav(wav, data)) return;
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return;
        QAudioFormat format;
        format.setChannelCount(data.channels);
        format.setSampleRate(data.sampleRate);
        format.setSampleFormat(data.bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) return;
        // Reached only when the new sound is playable, so a bad one leaves the current sound
        // running.
        stop();
        buffer_ = std::make_unique<QBuffer>();
        buffer_->setData(reinterpret_cast<const char*>(data.samples.data()),
                         static_cast<qsizetype>(data.samples.size()));
        buffer_->open(QIODevice::ReadOnly);
        sink_ = std::make_unique<QAudioSink>(device, format);
        sink_->start(buffer_.get());
    }
    ~QtSoundOutput() override { stop(); }

private:
    // The sink reads from the buffer, so it is stopped and destroyed first.
    void stop() {
        if (sink_) sink_->stop();
        sink_.reset();
        buffer_.reset();
    }

    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QAudioSink> sink_;
};

std::mutex outputMutex;
std::shared_ptr<SoundOutput> currentOutput;

}  // namespace

// The lock covers the pointer, not the use of the returned object, so the reference must not be
// kept across a setSoundOutput call.
SoundOutput& soundOutput() {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!currentOutput) currentOutput = std::make_shared<QtSoundOutput>();
    return *currentOutput;
}

void setSoundOutput(std::shared_ptr<SoundOutput> output) {
    std::lock_guard<std::mutex> lock(outputMutex);
    currentOutput = std::move(output);
}

}  // namespace quorvex
