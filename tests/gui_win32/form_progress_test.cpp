// The Win32 progress window on a virtual screen: its layout against the
// windows' table, the skin of its button, the bar and text for the run's stages (sent from another
// thread, as the patch thread does), the end pictures, the slideshow, the
// see-through colour key, and the updates that arrive when no window is open.
#include "app/gui_win32/form_progress.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/gui_win32/win32_text.h"
#include "gui_win32/support/win32_test.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {
namespace {

// One level of a run. The lists below go from the outermost stage to the innermost; the window's
// text names the last entry, and each entry moves the bar.
ProgressEntry stage(const char* label, int64_t total, int64_t position) {
    ProgressEntry entry;
    entry.label = label;
    entry.total = total;
    entry.position = position;
    return entry;
}

// The listener as the patch thread calls it.
void reportFromAnotherThread(std::vector<ProgressEntry> stages, int state) {
    // The lambda borrows `stages` and `state` by reference, which holds only because the thread is
    // joined before this function returns. After the join the listener has been called, but the
    // window may not have changed yet: callers wait or pump before they check it.
    std::thread patch([&] { Progress::listener(stages, state); });
    patch.join();
}

// Scaled to the 400x216 of the slideshow box, so that it can be compared directly with
// `shownPicture()`.
Picture picture(const char* path) { return fitPicture(decodePicture(path), 400, 216); }

// Each test makes its progress window as a local, so that window is gone before `TearDown`
// destroys its owner. Windows destroys owned windows together with their owner, so the order
// matters.
class FormProgressTest : public testing::Test {
protected:
    void SetUp() override {
        FormProgress::registerListener();  // as the program does at start
        owner_ = CreateWindowExW(0, L"STATIC", L"dueña", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 640, 480, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    void TearDown() override { DestroyWindow(owner_); }
    HWND owner_ = nullptr;
};

TEST_F(FormProgressTest, LayoutAndSettings) {
    // Capturing starts before the constructor because the constructor itself shows the first
    // picture and prints the line.
    testing::internal::CaptureStdout();
    FormProgress window(owner_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "setRoll(0);\n");

    EXPECT_EQ(test::textOf(window.handle()), "Form Progress");
    LONG style = GetWindowLongW(window.handle(), GWL_STYLE);
    LONG exStyle = GetWindowLongW(window.handle(), GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);  // not in the task bar
    EXPECT_EQ(GetWindow(window.handle(), GW_OWNER), owner_);
    RECT client;
    GetClientRect(window.handle(), &client);
    EXPECT_EQ(client.right, 424);
    EXPECT_EQ(client.bottom, 312);
    // Centred on the owner's panel: the point (320, 314) of its client area
    // (the owner lies well inside the screen, so nothing moves it).
    RECT frame;
    GetWindowRect(window.handle(), &frame);
    POINT panel{320, 314};
    // `GetWindowRect` reports screen coordinates, so the owner's client point is converted to them
    // in place before the comparison.
    ClientToScreen(owner_, &panel);
    // 212 and 156 are half of the 424x312 window.
    EXPECT_EQ(frame.left, panel.x - 212);
    EXPECT_EQ(frame.top, panel.y - 156);

    const std::pair<const char*, HWND> controls[] = {{"pictureBox2", window.pictureBox2},
                                                     {"label6", window.label6},
                                                     {"progressBar1", window.progressBar1},
                                                     {"button2", window.button2}};
    for (const auto& [name, control] : controls) {
        const ControlSpec& spec = controlNamed(progressWindowControls(), name);
        RECT bounds = win32::boundsInParent(control);
        EXPECT_EQ(bounds.left, spec.x) << name;
        EXPECT_EQ(bounds.top, spec.y) << name;
        EXPECT_EQ(bounds.right - bounds.left, spec.width) << name;
        EXPECT_EQ(bounds.bottom - bounds.top, spec.height) << name;
        // Table entries without a text or a font are not checked for it.
        if (spec.text) {
            EXPECT_EQ(test::textOf(control), spec.text) << name;
        }
        if (spec.font) {
            EXPECT_EQ(win32::fontPoints(control), spec.points) << name;
        }
    }
    EXPECT_EQ(test::textOf(window.label6), "Parcheando...");
    EXPECT_TRUE(GetWindowLongW(window.label6, GWL_STYLE) & SS_CENTER);
    EXPECT_EQ(test::textOf(window.button2), "Cancelar");
    EXPECT_TRUE(window.shownPicture() == picture("patcher/roll/0.jpg"));
    EXPECT_TRUE(window.timerActive());
    // The constructor alone makes the window the current instance; `show()` has not been called
    // yet.
    EXPECT_EQ(FormProgress::instance(), &window);

    // "Cancelar" takes the focus when the window is shown, and wears the
    // buttons' skin for it over the window's picture.
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return GetFocus() == window.button2; }));
    test::expectSkin(test::clientPixels(window.handle()), window.button2, kButtonSkin.hot,
                     decodePicture("patcher/pbg.jpg"));
}

TEST_F(FormProgressTest, BarAndTextFollowTheStages) {
    FormProgress window(owner_);
    struct Case {
        std::vector<ProgressEntry> stages;
        int maximum;
        int value;
        const char* text;
    };
    // The expected values weigh each deeper stage a tenth of the one above, whatever that one's
    // total. First case: 3/10 gives 300, 50/100 of the next 100 gives 50, 1/4 of the next 10 gives
    // 2.5; 352.5 is cut to 352. Third case: 200 + 50 + 5 + 0.43, cut to 255. A stage with a total
    // of zero adds nothing, so the second case stays at 300.
    const Case cases[] = {
        {{stage("Parcheando juego", 10, 3), stage("Ejecutable", 100, 50), stage("Textos", 4, 1)},
         1000,
         352,
         "Textos (1/4)"},
        {{stage("Parcheando juego", 10, 3), stage("Duplicando iso", 0, 0)}, 1000, 300, "Duplicando iso (0/0)"},
        {{stage("Parcheando juego", 10, 2), stage("Mapas", 10, 5), stage("Paquete", 10, 5), stage("Fichero", 7, 3)},
         1000,
         255,
         "Fichero (3/7)"},
    };
    for (const Case& c : cases) {
        reportFromAnotherThread(c.stages, kProgressChanged);
        // The texts of the cases all differ, so the wait cannot end on what the previous case
        // left. Once the text is there, the bar is expected to show the same update.
        ASSERT_TRUE(test::waitUntil([&] { return test::textOf(window.label6) == c.text; })) << c.text;
        EXPECT_EQ(window.barMaximum(), c.maximum) << c.text;
        EXPECT_EQ(window.barValue(), c.value) << c.text;
    }
}

TEST_F(FormProgressTest, UpdatesRunInOrderWithoutHoldingThePatchThread) {
    FormProgress window(owner_);
    // The listener returns before the window has changed: the update waits
    // for the user-interface thread.
    Progress::listener({stage("Parcheando juego", 10, 1)}, kProgressChanged);
    EXPECT_EQ(test::textOf(window.label6), "Parcheando...");
    std::thread patch([] {
        for (int i = 0; i <= 400; ++i)
            Progress::listener({stage("Parcheando juego", 10, 1), stage("Mapas", 400, i)}, kProgressChanged);
    });
    // This thread owns the window and handles no messages while it sits in the join. A listener
    // that waited for the window to take its update would therefore never return, and the test
    // would hang here.
    patch.join();
    test::waitUntil([&] { return test::textOf(window.label6) == "Mapas (400/400)"; });
    // Keeps handling messages after the last text has appeared: an older update arriving late
    // would overwrite it and fail the next check.
    test::pump(50);
    EXPECT_EQ(test::textOf(window.label6), "Mapas (400/400)");
    // 1/10 gives 100 of 1000, and the finished inner stage adds its full tenth, another 100.
    EXPECT_EQ(window.barValue(), 200);
}

TEST_F(FormProgressTest, EndPicturesFillTheBarAndStopTheSlideshow) {
    struct Case {
        int state;
        const char* text;
        const char* picture;
    };
    for (const Case& c : {Case{kProgressSucceeded, "Listo ^_^", "patcher/roll/success.jpg"},
                          Case{kProgressFailed, "Error :`(", "patcher/roll/fail.jpg"}}) {
        testing::internal::CaptureStdout();
        FormProgress window(owner_);
        // Called directly in place of waiting for the timer.
        window.nextRoll();  // forty seconds into the run
        EXPECT_TRUE(window.shownPicture() == picture("patcher/roll/1.jpg"));
        // Puts the bar at 400 of 1000 first, so that the 1 of 1 expected below can only come from
        // the end state.
        reportFromAnotherThread({stage("Parcheando juego", 10, 4)}, kProgressChanged);
        reportFromAnotherThread({}, c.state);
        ASSERT_TRUE(test::waitUntil([&] { return test::textOf(window.label6) == c.text; })) << c.text;
        EXPECT_EQ(window.barMaximum(), 1);
        EXPECT_EQ(window.barValue(), 1);
        EXPECT_TRUE(window.shownPicture() == picture(c.picture));
        EXPECT_FALSE(window.timerActive());
        // Just the two slideshow pictures print a line; the end picture is set without one.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "setRoll(0);\nsetRoll(1);\n");
    }
}

TEST_F(FormProgressTest, SlideshowCyclesThroughEightPictures) {
    testing::internal::CaptureStdout();
    FormProgress window(owner_);
    std::vector<Picture> seen{window.shownPicture()};
    // Nine ticks after the first picture give ten entries, 0 to 9, enough to pass the wrap from 7
    // back to 0 and go one further.
    for (int tick = 1; tick <= 9; ++tick) {
        window.nextRoll();
        seen.push_back(window.shownPicture());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "setRoll(0);\nsetRoll(1);\nsetRoll(2);\nsetRoll(3);\nsetRoll(4);\nsetRoll(5);\nsetRoll(6);\n"
              "setRoll(7);\nsetRoll(0);\nsetRoll(1);\n");
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(seen[i] == picture(("patcher/roll/" + std::to_string(i) + ".jpg").c_str())) << i;
        // The pictures must differ pairwise, or the wrap checks below could pass on a slideshow
        // that shows the wrong one.
        for (int j = 0; j < i; ++j) EXPECT_FALSE(seen[i] == seen[j]) << i << " and " << j << " are one picture";
    }
    EXPECT_TRUE(seen[8] == seen[0]);
    EXPECT_TRUE(seen[9] == seen[1]);
}

TEST_F(FormProgressTest, UpdatesWithoutAnOpenWindowAreIgnored) {
    // Before the window exists (the patch thread starts first).
    reportFromAnotherThread({stage("Parcheando juego", 10, 1)}, kProgressChanged);
    FormProgress window(owner_);
    window.show();
    // Gives an update kept from before the window existed the time to show up in the text.
    test::pump(30);
    EXPECT_EQ(test::textOf(window.label6), "Parcheando...");

    // Posted while the window is open, run after it closed.
    reportFromAnotherThread({stage("Parcheando juego", 10, 2)}, kProgressChanged);
    window.close();
    // Closing clears the instance although the `window` object lives on to the end of the test.
    EXPECT_EQ(FormProgress::instance(), nullptr);
    EXPECT_FALSE(window.timerActive());
    reportFromAnotherThread({stage("Parcheando juego", 10, 3)}, kProgressChanged);
    reportFromAnotherThread({}, kProgressFailed);
    test::pump(50);
    // Still the first picture: neither the queued updates nor the failure reported after closing
    // has reached the closed window.
    EXPECT_TRUE(window.shownPicture() == picture("patcher/roll/0.jpg"));

    // And after it is gone.
    { FormProgress gone(owner_); }
    EXPECT_EQ(FormProgress::instance(), nullptr);
    reportFromAnotherThread({stage("Parcheando juego", 10, 3)}, kProgressChanged);
    // An update still aimed at the destroyed window would be run here.
    test::pump(30);
}

TEST_F(FormProgressTest, PureRedBorderIsSeeThrough) {
    Picture background = decodePicture("patcher/pbg.jpg");
    ASSERT_EQ(background.width, 424);
    ASSERT_EQ(background.height, 312);
    int red = 0;
    // Compared exactly, without tolerance, because a colour key hides only pixels of precisely
    // that colour; a slightly different red would stay visible.
    for (uint32_t pixel : background.pixels) red += pixel == 0xFF0000u;
    // The border is a real part of the picture: the corners and the strips
    // beside the title tab, exactly pure red after decoding.
    EXPECT_GT(red, 4000);
    for (auto [x, y] : {std::pair{0, 0}, {423, 0}, {0, 311}, {423, 311}}) EXPECT_EQ(background.pixel(x, y), 0xFF0000u);
    FormProgress window(owner_);
    window.show();
    EXPECT_TRUE(GetWindowLongW(window.handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(window.handle(), &key, &alpha, &flags));
    // Masked, since other flags may be set beside the colour key.
    EXPECT_EQ(flags & LWA_COLORKEY, static_cast<DWORD>(LWA_COLORKEY));
    // The same red as 0xFF0000 in the picture, but a `COLORREF` keeps red in its lowest byte, so
    // the two numbers differ.
    EXPECT_EQ(key, RGB(255, 0, 0));
}

TEST_F(FormProgressTest, CancelAsksTheOwnerToClose) {
    // Static, because a lambda converts to a window procedure only if it captures nothing.
    static int closeRequests = 0;
    // The initialiser above runs once per process; this resets the count when the test is
    // repeated.
    closeRequests = 0;
    WNDCLASSW ownerClass{};
    ownerClass.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_CLOSE) {
            // Passing the message on to `DefWindowProcW` would destroy the owner, and the progress
            // window with it.
            ++closeRequests;
            return 0;  // stays open
        }
        return DefWindowProcW(w, m, wp, lp);
    };
    ownerClass.hInstance = GetModuleHandleW(nullptr);
    ownerClass.lpszClassName = L"QuorvexTestOwner";
    RegisterClassW(&ownerClass);
    HWND owner = CreateWindowExW(0, L"QuorvexTestOwner", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    FormProgress window(owner);
    window.show();
    SendMessageW(window.button2, BM_CLICK, 0, 0);
    // `SendMessageW` returns after the click has been handled and no messages are pumped in
    // between, so the request must have reached the owner by now.
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(IsWindowVisible(window.handle()));
    // Escape does not close it.
    SendMessageW(window.handle(), WM_COMMAND, IDCANCEL, 0);
    // Dialog keyboard handling turns Escape into the `IDCANCEL` command sent above.
    EXPECT_TRUE(IsWindow(window.handle()));
    // Closed before its owner is destroyed, which would otherwise take the window down from
    // outside.
    window.close();
    DestroyWindow(owner);
}

}  // namespace
}  // namespace quorvex
