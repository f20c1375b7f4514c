// The Win32 main window on a virtual screen: its controls against the
// windows' table, title, icon and pointers, the buttons' skin in each
// state, the "Parchear" button's rule, the pickers, the hotspots and their
// sounds, the secret window, closing while idle and the closing question
// during a run. Runs are stood in for
// by a thread that works like the patch thread: it waits at cancel checks
// until it is cancelled, and reports to its window after it has stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/gui_win32/form_progress.h"
#include "app/gui_win32/main_basic.h"
#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_text.h"
#include "app/web_settings.h"
#include "gui_win32/support/win32_test.h"
#include "support/temp_dir.h"
#include "support/waiting_run.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

using test::WaitingRun;

// A rectangle as (left, top, right, bottom), comparable and printable.
using Box = std::array<LONG, 4>;
Box rect(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
Box box(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

Picture part(const Picture& picture, const RECT& area) {
    Picture cut;
    cut.width = area.right - area.left;
    cut.height = area.bottom - area.top;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) cut.pixels.push_back(picture.pixel(x, y));
    return cut;
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ui_ = std::make_shared<test::RecordingUi>();
        setUi(ui_);
        sounds_ = std::make_shared<test::RecordingSounds>();
        setSoundOutput(sounds_);
        isoPaths = {"", (dir_ / "quorvex.iso").string()};
        programDir.clear();
        webSettings().groupSite = "http://grupo.example/";
        webSettings().projectPage = "http://proyecto.example/";
    }
    void TearDown() override {
        setUi(nullptr);
        setSoundOutput(nullptr);
        patchRunning = false;
    }

    std::string makeFile(const std::string& name) {
        test::writeFile(dir_ / name, std::string(2048, 'x'));
        return (dir_ / name).string();
    }

    test::TempDir dir_;
    std::shared_ptr<test::RecordingUi> ui_;
    std::shared_ptr<test::RecordingSounds> sounds_;
};

TEST_F(MainWindowTest, ControlsTitleAndPointers) {
    MyForm form({});
    for (const ControlSpec& spec : mainWindowControls()) {
        SCOPED_TRACE(spec.name);
        HWND control = form.control(spec.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(box(win32::boundsInParent(control)), rect(spec.x, spec.y, spec.width, spec.height));
        if (spec.text) {
            EXPECT_EQ(test::textOf(control), spec.text);
        }
        if (spec.font) {
            std::vector<std::wstring> faces = win32::fontStandIns(spec.font);
            std::string face = win32::fontFace(control);
            EXPECT_TRUE(std::any_of(faces.begin(), faces.end(), [&](const std::wstring& f) {
                return win32::utf8(f) == face;
            })) << face;
            EXPECT_EQ(win32::fontPoints(control), spec.points);
        }
    }
    // The named members are the table's controls.
    EXPECT_EQ(form.button3, form.control("button3"));
    EXPECT_EQ(form.textBox1, form.control("textBox1"));
    // The path boxes are borderless and lie above their black frames.
    for (HWND box : {form.textBox1, form.textBox2}) {
        EXPECT_FALSE(GetWindowLongW(box, GWL_STYLE) & WS_BORDER);
        EXPECT_FALSE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    }
    auto above = [](HWND top, HWND below) {
        for (HWND w = GetWindow(top, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
            if (w == below) return true;
        return false;
    };
    EXPECT_TRUE(above(form.textBox1, form.label10));
    EXPECT_TRUE(above(form.textBox2, form.label9));

    std::vector<uint8_t> version = FS::readPatch("version.patch");
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(test::textOf(form.handle()),
              "Orrathel (en español) :: Quillmark :: Versión :: " + std::string(version.begin(), version.end()) +
                  " :: Fri Jul 18 22:04:39 2008");
    RECT client;
    GetClientRect(form.handle(), &client);
    EXPECT_EQ(box(client), rect(0, 0, 640, 480));
    LONG style = GetWindowLongW(form.handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);  // a fixed dialog border: not resizable
    EXPECT_TRUE(GetWindowLongW(form.handle(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    EXPECT_NE(SendMessageW(form.handle(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(mainForm, &form);
    EXPECT_EQ(backgroundImage.width, 640);
    EXPECT_EQ(backgroundImage.height, 480);
    // The web hotspots show the hand pointer.
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    for (HWND spot : {form.label1, form.label2}) {
        SetCursor(nullptr);
        SendMessageW(spot, WM_SETCURSOR, reinterpret_cast<WPARAM>(spot), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(GetCursor(), hand);
    }

    // The secret hotspot appears with the first paint; the focus starts on
    // the input picker.
    EXPECT_FALSE(IsWindowVisible(form.label3));
    form.show();
    ASSERT_TRUE(test::waitUntil([&] { return IsWindowVisible(form.label3) != FALSE; }));
    EXPECT_EQ(GetFocus(), form.button1);
    // The hotspots show the picture under them, not a colour of their own.
    Picture shot = test::clientPixels(form.handle());
    for (HWND spot : {form.label1, form.label2, form.label3, form.slowLabel}) {
        RECT bounds = win32::boundsInParent(spot);
        EXPECT_TRUE(part(shot, bounds) == part(backgroundImage, bounds)) << test::textOf(spot);
    }
    // The path boxes are black.
    EXPECT_EQ(shot.pixel(121, 247), 0u);
    EXPECT_EQ(shot.pixel(125, 259), 0u);
}

TEST_F(MainWindowTest, ButtonsWearTheSkinInEachState) {
    std::string file = makeFile("orrathel.iso");
    // The pointer, moved on the screen as the mouse moves it: into the
    // middle of `button`, or (null) out of the window.
    auto pointerTo = [](HWND button) {
        if (!button) {
            SetCursorPos(0, 0);
            test::waitUntil([] { return false; }, 200);
            return;
        }
        RECT bounds;
        GetWindowRect(button, &bounds);
        SetCursorPos((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
        SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    };
    pointerTo(nullptr);
    MyForm form({});
    form.show();
    ASSERT_TRUE(test::waitUntil([&] { return IsWindowVisible(form.label3) != FALSE; }));
    const ButtonSkin& skin = kButtonSkin;
    struct Case {
        const char* what;
        std::function<void()> act;
        HWND button;
        const ButtonLook& look;
    };
    // In order, on one window: each step leaves the state the next starts from.
    const Case cases[] = {
        {"the input picker has the focus at start", [] {}, form.button1, skin.hot},
        {"the output picker at rest", [] {}, form.button2, skin.normal},
        {"Parchear without an input image", [] {}, form.button3, skin.disabled},
        {"Parchear with one", [&] { win32::setWindowText(form.textBox1, file); }, form.button3, skin.normal},
        {"the pointer over the output picker", [&] { pointerTo(form.button2); }, form.button2, skin.hot},
        {"the pointer gone again", [&] { pointerTo(nullptr); }, form.button2, skin.normal},
        {"Parchear held down", [&] { SendMessageW(form.button3, BM_SETSTATE, TRUE, 0); }, form.button3, skin.pressed},
        {"Parchear let go, the focus moved to it",
         [&] {
             SendMessageW(form.button3, BM_SETSTATE, FALSE, 0);
             SetFocus(form.button3);
         },
         form.button3, skin.hot},
        {"the input picker without the focus", [] {}, form.button1, skin.normal},
        {"the pickers during a run", [&] { form.setControlsEnabled(false); }, form.button1, skin.disabled},
    };
    // The skin is not the system's own button face.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (const ButtonLook* look : {&skin.normal, &skin.hot, &skin.pressed, &skin.disabled})
        EXPECT_NE(RGB(look->fillMiddle.red, look->fillMiddle.green, look->fillMiddle.blue), face);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        test::expectSkin(test::clientPixels(form.handle()), c.button, c.look, backgroundImage);
    }
}

TEST_F(MainWindowTest, PatchButtonNeedsAnExistingRegularInputFile) {
    std::string file = makeFile("orrathel.iso");
    std::filesystem::create_directory(dir_ / "carpeta");
    struct Case {
        std::string input;
        bool enabled;
    };
    const Case cases[] = {
        {"", false},
        {(dir_ / "carpeta").string(), false},
        {(dir_ / "falta.iso").string(), false},
        {file, true},
    };
    MyForm form({});
    for (const Case& c : cases) {
        // Typing takes effect at once.
        win32::setWindowText(form.textBox1, c.input);
        EXPECT_EQ(IsWindowEnabled(form.button3) != FALSE, c.enabled) << "'" << c.input << "'";
    }
    // A run disables everything, whatever the input; its end re-enables,
    // from the patch thread.
    win32::setWindowText(form.textBox1, file);
    form.setControlsEnabled(false);
    for (HWND control : {form.textBox1, form.textBox2, form.button1, form.button2, form.button3})
        EXPECT_FALSE(IsWindowEnabled(control));
    form.updatePatchButton();
    EXPECT_FALSE(IsWindowEnabled(form.button3));
    std::thread patch([&] { form.setControlsEnabled(true); });
    patch.join();
    EXPECT_FALSE(IsWindowEnabled(form.button3));  // posted, not yet run
    ASSERT_TRUE(test::waitUntil([&] { return IsWindowEnabled(form.button3) != FALSE; }));
    for (HWND control : {form.textBox1, form.textBox2, form.button1, form.button2})
        EXPECT_TRUE(IsWindowEnabled(control));
    std::filesystem::remove(file);
    form.updatePatchButton();
    EXPECT_FALSE(IsWindowEnabled(form.button3));
}

TEST_F(MainWindowTest, PathsFromTheRunStateAppearInTheHostsForm) {
    isoPaths = {"imagenes/orrathel.iso", "C:/salida/quorvex.iso"};
    MyForm form({});
    EXPECT_EQ(test::textOf(form.textBox1), "imagenes\\orrathel.iso");
    EXPECT_EQ(test::textOf(form.textBox2), "C:\\salida\\quorvex.iso");
    // The caret after the path, so that a long one shows its file's name.
    for (HWND box : {form.textBox1, form.textBox2}) {
        DWORD start = 0, end = 0;
        SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, static_cast<DWORD>(test::textOf(box).size()));
        EXPECT_EQ(end, start);
    }
}

TEST_F(MainWindowTest, Pickers) {
    std::string file = makeFile("elegida.iso");
    MyForm form({});
    form.show();
    std::vector<PickerRequest> requests;
    std::optional<std::string> next = file;
    form.pickerDialog = [&](const PickerRequest& request) {
        requests.push_back(request);
        return next;
    };
    SendMessageW(form.button1, BM_CLICK, 0, 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].saving);
    EXPECT_EQ(requests[0].owner, form.handle());
    EXPECT_EQ(test::textOf(form.textBox1), file);
    EXPECT_TRUE(IsWindowEnabled(form.button3));
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "select"}));  // the click, the choice

    sounds_->played.clear();
    next.reset();
    SendMessageW(form.button1, BM_CLICK, 0, 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].initialFile, file);
    EXPECT_EQ(test::textOf(form.textBox1), file);
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "cancel"}));

    sounds_->played.clear();
    next = (dir_ / "nueva.iso").string();
    SendMessageW(form.button2, BM_CLICK, 0, 0);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[2].saving);
    EXPECT_EQ(test::textOf(form.textBox2), *next);
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "select"}));
}

TEST_F(MainWindowTest, TheCommonDialogHasThePickersTitleAndFilter) {
    MyForm form({});
    form.show();
    std::string file = makeFile("elegida.iso");
    // Cancelled with Escape once its title and filter were read.
    std::atomic<bool> seen{false};
    std::string title, filter;
    std::thread user([&] {
        for (int i = 0; i < 500 && !seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            HWND dialog = FindWindowW(L"#32770", L"Selecciona ISO");
            if (!dialog) continue;
            title = win32::windowText(dialog);
            if (HWND types = GetDlgItem(dialog, 0x0470)) {  // the file type list
                wchar_t first[128] = {};
                SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
                filter = win32::utf8(first);
            }
            seen = true;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    std::optional<std::string> chosen = commonFileDialog({form.handle(), false, file});
    user.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(title, "Selecciona ISO");
    EXPECT_EQ(filter, "Imagen de CD (*.iso)");
}

TEST_F(MainWindowTest, HotspotsAndSounds) {
    MyForm form({});
    form.show();
    ASSERT_TRUE(test::waitUntil([&] { return IsWindowVisible(form.label3) != FALSE; }));

    SendMessageW(form.button1, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    SendMessageW(form.button1, WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));  // still inside: no new sound
    SendMessageW(form.label1, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));   // the web hotspots make no sound on entering
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"hover"}));

    sounds_->played.clear();
    test::click(form.label1);
    test::click(form.label2);
    EXPECT_EQ(ui_->openedPages, (std::vector<std::string>{"http://grupo.example/", "http://proyecto.example/"}));
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"select", "select"}));

    testing::internal::CaptureStdout();
    test::click(form.slowLabel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sloooooooow (0)\n");

    // The secret window, modal over the main window, closed by a click on
    // its picture.
    bool seen = false;
    test::whenLoopRuns([&] {
        HWND secret = FindWindowW(L"QuorvexFormSecret", L"Form Secret");
        ASSERT_NE(secret, nullptr);
        seen = true;
        EXPECT_FALSE(IsWindowEnabled(form.handle()));
        EXPECT_EQ(GetWindow(secret, GW_OWNER), form.handle());
        RECT client;
        GetClientRect(secret, &client);
        EXPECT_EQ(box(client), rect(0, 0, 302, 452));
        EXPECT_FALSE(GetWindowLongW(secret, GWL_STYLE) & WS_CAPTION);
        EXPECT_TRUE(GetWindowLongW(secret, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        HWND picture = GetWindow(secret, GW_CHILD);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(box(win32::boundsInParent(picture)), rect(0, 0, 302, 452));
        EXPECT_TRUE(test::clientPixels(secret) == decodePicture("patcher/secret.jpg"));
        test::click(picture);
    });
    test::click(form.label3);
    EXPECT_TRUE(seen);
    EXPECT_EQ(FindWindowW(L"QuorvexFormSecret", nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(form.handle()));
}

TEST_F(MainWindowTest, ClosingWhileIdle) {
    MyForm form({});
    form.show();
    ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(form.close());
    EXPECT_GE(GetTickCount64() - start, 290u);
    EXPECT_EQ(form.handle(), nullptr);
    EXPECT_EQ(sounds_->played, (std::vector<std::string>{"cancel"}));
}

TEST_F(MainWindowTest, ClosingDuringARunAsksFirst) {
    std::string file = makeFile("orrathel.iso");
    isoPaths[0] = file;
    // The window outlives the run, whose thread reports to it until it ends.
    std::optional<MyForm> window;
    WaitingRun run;
    MyForm& form = window.emplace(run.launcher());
    form.show();
    bool stepsRan = false;
    test::whenLoopRuns([&] {
        stepsRan = true;
        FormProgress* progress = form.progressWindow();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->owner(), form.handle());
        EXPECT_FALSE(IsWindowEnabled(form.handle()));  // modal
        ASSERT_TRUE(test::waitUntil([&] { return !IsWindowEnabled(form.button1); }));
        {
            test::BoxAnswerer no({IDNO});
            // While the question is up, the progress window takes no clicks:
            // "Cancelar" cannot ask a second time.
            std::atomic<bool> progressStopped{false};
            no.beforeAnswer = [&](const test::SeenBox&) { progressStopped = !IsWindowEnabled(progress->handle()); };
            SendMessageW(progress->button2, BM_CLICK, 0, 0);  // "Cancelar" asks the main window to close
            EXPECT_TRUE(progressStopped);
            EXPECT_TRUE(IsWindowEnabled(progress->handle()));
            ASSERT_EQ(no.seen().size(), 1u);
            const test::SeenBox box = no.seen()[0];
            EXPECT_EQ(box.caption, "Advertencia");
            EXPECT_EQ(box.text, "¿Cancelar el parcheo a mitad?");
            EXPECT_EQ(box.icon, UiIcon::Information);
            EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
            EXPECT_EQ(box.defaultButton, IDNO);
            // Asked for the main window, shown over the progress window open over it.
            EXPECT_EQ(box.owner, progress->handle());
        }
        test::pump(50);
        EXPECT_TRUE(IsWindowVisible(form.handle()));
        EXPECT_EQ(form.progressWindow(), progress);
        EXPECT_TRUE(IsWindowVisible(progress->handle()));
        EXPECT_TRUE(patchRunning);
        EXPECT_FALSE(cancelRequested);
        EXPECT_FALSE(run.stopped);
        EXPECT_TRUE(sounds_->played.empty() || sounds_->played.back() != "cancel");

        test::BoxAnswerer yes({IDYES});
        SendMessageW(progress->button2, BM_CLICK, 0, 0);
        EXPECT_EQ(yes.seen().size(), 1u);
    });
    SendMessageW(form.button3, BM_CLICK, 0, 0);  // returns when the progress window has closed
    EXPECT_TRUE(stepsRan);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(runStopped);
    EXPECT_EQ(form.progressWindow(), nullptr);
    EXPECT_EQ(FormProgress::instance(), nullptr);
    EXPECT_EQ(form.handle(), nullptr);  // the main window closed
    EXPECT_EQ(sounds_->played.back(), "cancel");
    EXPECT_EQ(isoPaths[0], file);
}

TEST_F(MainWindowTest, EnterStartsTheRun) {
    isoPaths[0] = makeFile("orrathel.iso");
    // The window outlives the run, whose thread reports to it until it ends.
    std::optional<MyForm> window;
    WaitingRun run;
    MyForm& form = window.emplace(run.launcher());
    form.show();
    SetFocus(form.textBox2);
    test::whenLoopRuns([&] {
        test::BoxAnswerer yes({IDYES});
        form.close();
    });
    // Enter in a path box, through the dialog keys of the message loop.
    MSG enter{};
    enter.hwnd = form.textBox2;
    enter.message = WM_KEYDOWN;
    enter.wParam = VK_RETURN;
    if (!IsDialogMessageW(form.handle(), &enter)) DispatchMessageW(&enter);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.stopped);
}

}  // namespace
}  // namespace quorvex
