/*
 * Lets a test drive real windows and see what they showed. Queued steps run on the user-interface
 * thread once a message loop turns, while a second thread watches for dialog boxes, records each
 * one and posts the next scripted answer. The recorders stand in for sound and desktop output and
 * keep what they were given in order. Pictures are taken from the screen itself, and the skin
 * check compares their pixels with a button's expected colours and with the background picture.
 * The answering thread and the test share their lists under one mutex.
 */
#include "gui_win32/support/win32_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/gui_win32/controls.h"
#include "app/gui_win32/main_basic.h"
#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_text.h"

namespace quorvex::test {

bool waitUntil(const std::function<bool()>& done, int ms) { return win32::UiThread::pumpUntil(done, ms); }

// The condition never holds, so the loop handles messages for the whole of the given time.
void pump(int ms) {
    win32::UiThread::pumpUntil([] { return false; }, ms);
}

// Call this before the call that blocks: the steps are only queued here, and run inside the loop
// which that call opens, such as a modal window's.
void whenLoopRuns(std::function<void()> steps) { win32::UiThread::post(std::move(steps)); }

namespace {

struct Search {
    std::vector<HWND> boxes;
};

// Called by EnumWindows for each top-level window; returning TRUE keeps the enumeration going. The
// process check keeps out dialogs of other programs on the same desktop.
BOOL CALLBACK collectBoxes(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = {};
    // A longer class name is cut to 15 characters, which still cannot equal the six of the name
    // sought.
    GetClassNameW(window, name, 16);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(name) == L"#32770")
        reinterpret_cast<Search*>(found)->boxes.push_back(window);
    return TRUE;
}

UiIcon iconOf(HWND box) {
    // The box's icon is a shared system icon, the same handle LoadIcon
    // gives, in the box's icon control (its number differs between
    // Windows and Wine).
    HWND picture = GetDlgItem(box, 0x0014);
    if (!picture) picture = GetDlgItem(box, 0x0440);
    if (!picture) return UiIcon::None;
    HICON icon = reinterpret_cast<HICON>(SendMessageW(picture, STM_GETICON, 0, 0));
    if (!icon) return UiIcon::None;
    struct Known {
        LPCWSTR id;
        UiIcon icon;
    };
    for (Known known : {Known{IDI_INFORMATION, UiIcon::Information}, Known{IDI_WARNING, UiIcon::Warning},
                        Known{IDI_ERROR, UiIcon::Error}, Known{IDI_QUESTION, UiIcon::Question}})
        if (LoadIconW(nullptr, known.id) == icon) return known.icon;
    return UiIcon::None;
}

}  // namespace

// The thread starts in the body, when all members are already constructed, since it uses them at
// once.
BoxAnswerer::BoxAnswerer(std::vector<int> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] {
        while (!stop_) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

// Joining here ends the thread before the members it reads are destroyed.
BoxAnswerer::~BoxAnswerer() {
    stop_ = true;
    thread_.join();
}

std::vector<SeenBox> BoxAnswerer::seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

bool BoxAnswerer::done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.empty();
}

// Handles at most one box per call and uses the answers front to back. With answers {IDNO}, the
// first box gets IDNO and later calls return at once, leaving further boxes open.
void BoxAnswerer::poll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answers_.empty()) return;
    }
    Search search;
    EnumWindows(collectBoxes, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An answered box can still be on screen at the next poll, as its answer is only
            // posted. Without this check it would use up another answer and be recorded twice.
            if (std::find(answered_.begin(), answered_.end(), box) != answered_.end()) continue;
        }
        SeenBox s;
        s.caption = win32::windowText(box);
        if (HWND text = GetDlgItem(box, 0xFFFF)) s.text = win32::windowText(text);
        // The ids are tried in this fixed order, so a Yes/No box gives {IDYES, IDNO} wherever its
        // buttons stand.
        for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
            if (HWND button = GetDlgItem(box, id); button && IsWindowVisible(button)) s.buttons.push_back(id);
        // The default button is the one drawn as the default.
        for (int id : s.buttons)
            if ((GetWindowLongW(GetDlgItem(box, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                s.defaultButton = id;
        s.icon = iconOf(box);
        s.owner = GetWindow(box, GW_OWNER);
        s.thread = GetWindowThreadProcessId(box, nullptr);
        // Runs on the answering thread while the box is still up, and without the lock, so the
        // callback may call seen() without a deadlock.
        if (beforeAnswer) beforeAnswer(s);
        int answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the answer is posted, so a test finds the box in seen() as soon as
            // the call that showed it returns.
            seen_.push_back(s);
            answered_.push_back(box);
            answer = answers_.front();
            answers_.erase(answers_.begin());
        }
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, answer)));
        return;
    }
}

void RecordingSounds::play(const std::vector<uint8_t>& wav) {
    if (wav == soundHover)
        played.push_back("hover");
    else if (wav == soundSelect)
        played.push_back("select");
    else if (wav == soundCancel)
        played.push_back("cancel");
    else
        played.push_back("other");
}

void RecordingUi::openOnDesktop(const std::string& address) { openedPages.push_back(address); }

// The messages are sent, not posted, so the control has handled the click on return. If the click
// opens a modal window, this returns only after that window closes.
void click(HWND control) {
    RECT client;
    GetClientRect(control, &client);
    LPARAM at = MAKELPARAM(client.right / 2, client.bottom / 2);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(control, WM_LBUTTONUP, 0, at);
}

std::string textOf(HWND control) { return win32::windowText(control); }

// Copies from the screen, so the window must be visible and uncovered; the pumping gives pending
// painting time to finish.
Picture clientPixels(HWND window) {
    UpdateWindow(window);
    pump(100);
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    Picture shot;
    shot.width = client.right;
    shot.height = client.bottom;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = shot.width;
    // A negative height makes the rows run from the top down, so the first pixel copied is the top
    // left one.
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
    // GDI may batch its drawing; the flush makes the copy complete before the bits are read
    // directly.
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    shot.pixels.assign(pixels, pixels + static_cast<size_t>(shot.width) * shot.height);
    // The top byte is not part of the colour and would upset comparisons with 0x00RRGGBB values.
    for (uint32_t& pixel : shot.pixels) pixel &= 0xFFFFFFu;
    // The bitmap must be out of the device context before it can be deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return shot;
}

namespace {

// The colour of a pixel (0x00RRGGBB) and how far it is from a skin colour:
// the largest difference of one channel.
int distance(uint32_t pixel, SkinColour c) {
    int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    return std::max({std::abs(red - c.red), std::abs(green - c.green), std::abs(blue - c.blue)});
}

std::string hex(uint32_t pixel) {
    // Exactly fits "#", six digits and the terminator, as long as the pixel's top byte is zero.
    char text[8];
    std::snprintf(text, sizeof(text), "#%06x", static_cast<unsigned>(pixel));
    return text;
}

}  // namespace

void expectSkin(const Picture& shot, HWND button, const ButtonLook& look, const Picture& background) {
    RECT bounds = win32::boundsInParent(button);
    const int left = bounds.left, top = bounds.top, width = bounds.right - left, height = bounds.bottom - top;
    const int radius = kButtonSkin.cornerRadius;
    auto at = [&](int x, int y) { return shot.pixel(left + x, top + y); };
    // The border, exactly, in the middle of each side and next to the corners.
    for (auto [x, y] : {std::pair{width / 2, 0},
                        {width / 2, height - 1},
                        {0, height / 2},
                        {width - 1, height / 2},
                        {radius, 0},
                        {0, height - 1 - radius}})
        EXPECT_EQ(distance(at(x, y), look.border), 0) << "border at " << x << "," << y << ": " << hex(at(x, y));
    // The fill down the left side, clear of the text: the gradient's middle
    // stop halfway down, and near the top and the bottom a colour between
    // the middle stop and the end's, nearer the end's.
    const int inner = height - 2;
    // Either stop may be the brighter in a channel, hence min and max. With an end of 200 and a
    // middle of 100, a channel of 170 passes both checks, while 120 lies between them but nearer
    // the middle.
    auto nearEnd = [&](int y, SkinColour end) {
        uint32_t pixel = at(2, y);
        const SkinColour& middle = look.fillMiddle;
        const int channel[3] = {static_cast<int>(pixel >> 16) & 0xFF, static_cast<int>(pixel >> 8) & 0xFF,
                                static_cast<int>(pixel) & 0xFF};
        const int ends[3] = {end.red, end.green, end.blue}, middles[3] = {middle.red, middle.green, middle.blue};
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::min(ends[k], middles[k]) <= channel[k] && channel[k] <= std::max(ends[k], middles[k]))
                << "fill at 2," << y << ": " << hex(pixel);
        EXPECT_LE(distance(pixel, end), distance(pixel, middle)) << "fill at 2," << y << ": " << hex(pixel);
    };
    nearEnd(2, look.fillTop);
    EXPECT_LE(distance(at(2, 1 + inner / 2), look.fillMiddle), 4) << "fill: " << hex(at(2, 1 + inner / 2));
    nearEnd(height - 3, look.fillBottom);
    // The text: some pixel of the middle rows is close to its colour.
    int nearest = 255;
    // Covers the middle half of the height: for a height of 24, rows 6 to 17.
    for (int y = height / 4; y < height * 3 / 4; ++y)
        for (int x = 1; x < width - 1; ++x) nearest = std::min(nearest, distance(at(x, y), look.text));
    EXPECT_LE(nearest, 48) << "no text pixel near the text's colour";
    // The corners are rounded: their outermost pixels show more of the
    // picture than of the border.
    for (auto [x, y] : {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}}) {
        uint32_t under = background.pixel(left + x, top + y);
        SkinColour picture{static_cast<uint8_t>(under >> 16), static_cast<uint8_t>(under >> 8),
                           static_cast<uint8_t>(under)};
        // Strictly less, so the picture under a corner must differ from the border colour for this
        // to pass.
        EXPECT_LT(distance(at(x, y), picture), distance(at(x, y), look.border)) << "corner " << x << "," << y;
    }
}

}  // namespace quorvex::test
