// The windows' pictures and sounds, read from the patch archive (FS.patch):
// JPEG pictures decoded into images, and WAV sounds kept as bytes and played
// asynchronously from memory, a new sound cutting the one playing.
//
// Threads: the user-interface thread only. Reading from the archive takes
// the archive lock (FS::readPatch).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Decodes the JPEG picture `path` of the patch archive. A missing entry
// raises the archive's error; bytes that are no JPEG picture raise an error
// naming the entry.
QImage decodePicture(std::string_view path);

// `picture` scaled to cover `box` (keeping its proportions) and cut to it,
// centred; a picture of that size is returned unchanged.
QImage fitPicture(const QImage& picture, QSize box);

// The style sheet of the windows' push buttons, in the buttons' skin
// (kButtonSkin of the window model).
QString buttonStyleSheet();

// PCM samples of a RIFF/WAVE file and how to play them.
struct WavData {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;  // 8 or 16
    std::vector<uint8_t> samples;
};
// The PCM content of `wav`, or false when it is not a WAVE file of 8- or
// 16-bit PCM samples.
bool parseWav(const std::vector<uint8_t>& wav, WavData& out);

// Where sounds go. The default plays them on the default audio output; a
// machine without one plays nothing and says nothing.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts playing `wav` (a whole WAV file) and returns at once; a sound
    // still playing is cut.
    virtual void play(const std::vector<uint8_t>& wav) = 0;
};

SoundOutput& soundOutput();
// Replaces the process's sound output (null restores the default).
void setSoundOutput(std::shared_ptr<SoundOutput> output);
inline void playSound(const std::vector<uint8_t>& wav) { soundOutput().play(wav); }

}  // namespace quorvex
