// The Win32 windows' pictures and sounds, read from the patch archive
// (FS.patch): JPEG pictures decoded by GDI+ from memory into 32-bit pixels,
// and WAV sounds kept as bytes and played asynchronously from memory by
// PlaySound, a new sound cutting the one playing.
//
// Threads: the user-interface thread only. Reading from the archive takes
// the archive lock (FS::readPatch).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvex {

// A decoded picture: width x height pixels, rows top down, 0x00RRGGBB.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    bool empty() const { return pixels.empty(); }
    uint32_t pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Picture&) const = default;
};

// Starts GDI+ for the process (once; later calls do nothing).
void startPictures();

// Decodes the JPEG picture `path` of the patch archive. A missing entry
// raises the archive's error; bytes that are no JPEG picture raise an error
// naming the entry.
Picture decodePicture(std::string_view path);

// `picture` scaled to cover a box of `width` x `height` (keeping its
// proportions) and cut to it, centred; a picture of that size is returned
// unchanged.
Picture fitPicture(const Picture& picture, int width, int height);

// Draws `picture` with its top left corner at (x, y) of `dc`.
void drawPicture(HDC dc, const Picture& picture, int x, int y);

// Where sounds go. The default plays them with PlaySound; a machine
// without a sound device plays nothing and says nothing.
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
