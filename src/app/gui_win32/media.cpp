/*
 * Turns JPEG entries of the patch archive into plain 32-bit pixel arrays, scales and paints them,
 * and plays WAV bytes. Decoding and scaling each start GDI+ on their own and read their result
 * back through the same helper, so callers hold only a `Picture` and no GDI+ object outlives a
 * call. Painting needs plain GDI alone. Sounds go through one process-wide output, made at first
 * use and guarded by a mutex when it is fetched or replaced.
 */
#include "app/gui_win32/media.h"

#include <objidl.h>
#include <shlwapi.h>
// GDI+ uses the min and max of the Windows headers.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>
#include <mmsystem.h>

#include <mutex>
#include <string>

#include "util/error.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

namespace {

// Pixels of a GDI+ bitmap, read as 32-bit RGB.
Picture pixelsOf(Gdiplus::Bitmap& bitmap) {
    Picture picture;
    picture.width = static_cast<int>(bitmap.GetWidth());
    picture.height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::Rect all(0, 0, picture.width, picture.height);
    Gdiplus::BitmapData data{};
    // LockBits converts to 32-bit RGB whatever the bitmap's own format is. A failure gives an
    // empty picture, which decodePicture turns into its error.
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppRGB, &data) != Gdiplus::Ok) return {};
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // Stride is in bytes and is negative for a bottom-up bitmap, so the row offset is computed
        // as a signed byte count.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) +
                                                            static_cast<ptrdiff_t>(y) * data.Stride);
        // The top byte of a 32bppRGB pixel is unused and may hold anything; clearing it keeps the
        // 0x00RRGGBB form, so that equal pictures compare equal.
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[static_cast<size_t>(y) * picture.width + x] = row[x] & 0xFFFFFFu;
    }
    bitmap.UnlockBits(&data);
    return picture;
}

}  // namespace

void startPictures() {
    static std::once_flag started;
    std::call_once(started, [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        // Kept for the life of the process.
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    });
}

Picture decodePicture(std::string_view path) {
    startPictures();
    std::vector<uint8_t> bytes = FS::readPatch(path);
    auto notPicture = [&] { return Error("'" + std::string(path) + "' is not a JPEG picture"); };
    // JPEG only, as the windows' pictures are: GDI+ would take other formats.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) throw notPicture();
    // The stream gets its own copy of the bytes and starts with one reference, given back by the
    // Release below.
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    if (!stream) throw notPicture();
    Picture picture;
    {
        // GDI+ may read from the stream as long as the bitmap lives, so this block destroys the
        // bitmap before the stream is released.
        Gdiplus::Bitmap bitmap(stream);
        if (bitmap.GetLastStatus() == Gdiplus::Ok) picture = pixelsOf(bitmap);
    }
    stream->Release();
    if (picture.empty()) throw notPicture();
    return picture;
}

Picture fitPicture(const Picture& picture, int width, int height) {
    if ((picture.width == width && picture.height == height) || picture.empty() || width <= 0 || height <= 0)
        return picture;
    startPictures();
    // The larger ratio covers the box. For 1000 x 500 into 640 x 480 the ratios are 0.64 and 0.96;
    // 0.96 gives 960 x 480, drawn from x = -160, so 160 columns are cut on each side.
    double scale = std::max(static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
    double shownWidth = picture.width * scale, shownHeight = picture.height * scale;
    // This bitmap uses the caller's pixels in place, without a copy; the const_cast is acceptable
    // because the source is only read.
    Gdiplus::Bitmap source(picture.width, picture.height, picture.width * 4, PixelFormat32bppRGB,
                           reinterpret_cast<BYTE*>(const_cast<uint32_t*>(picture.pixels.data())));
    Gdiplus::Bitmap target(width, height, PixelFormat32bppRGB);
    {
        // The block ends the Graphics before the target's pixels are locked and read.
        Gdiplus::Graphics graphics(&target);
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        // Pixel centres lie at .5, so the scaled picture is not shifted by half a pixel against
        // the box.
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        graphics.DrawImage(
            &source, Gdiplus::RectF(static_cast<Gdiplus::REAL>((width - shownWidth) / 2),
                                    static_cast<Gdiplus::REAL>((height - shownHeight) / 2),
                                    static_cast<Gdiplus::REAL>(shownWidth), static_cast<Gdiplus::REAL>(shownHeight)));
    }
    return pixelsOf(target);
}

void drawPicture(HDC dc, const Picture& picture, int x, int y) {
    if (picture.empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top down
    info.bmiHeader.biPlanes = 1;
    // Rows of 32-bit pixels need no padding, so the pixel array can be passed to GDI as it is.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(picture.width), static_cast<DWORD>(picture.height), 0, 0, 0,
                      static_cast<UINT>(picture.height), picture.pixels.data(), &info, DIB_RGB_COLORS);
}

namespace {

// PlaySound from memory, asynchronously. The bytes must outlive the sound,
// so the output keeps its own copy of the one playing; the playing sound is
// stopped before that copy is replaced.
class PlaySoundOutput : public SoundOutput {
public:
    void play(const std::vector<uint8_t>& wav) override {
        // Returning before the stop means that an empty sound does not cut the one playing.
        if (wav.empty()) return;
        PlaySoundW(nullptr, nullptr, 0);
        playing_ = wav;
        // Without a sound device PlaySound fails: silently, by design.
        PlaySoundW(reinterpret_cast<LPCWSTR>(playing_.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
    }
    // The sound stops here because `playing_` is freed right after this body.
    ~PlaySoundOutput() override { PlaySoundW(nullptr, nullptr, 0); }

private:
    std::vector<uint8_t> playing_;
};

std::mutex outputMutex;
std::shared_ptr<SoundOutput> currentOutput;

}  // namespace

SoundOutput& soundOutput() {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!currentOutput) currentOutput = std::make_shared<PlaySoundOutput>();
    return *currentOutput;
}

// Dropping the last reference to a PlaySoundOutput also silences it through its destructor.
void setSoundOutput(std::shared_ptr<SoundOutput> output) {
    std::lock_guard<std::mutex> lock(outputMutex);
    currentOutput = std::move(output);
}

}  // namespace quorvex
