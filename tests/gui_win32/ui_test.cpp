// The Win32 windows' message boxes: captions, buttons, icons and default
// buttons as asked; shown over the window open over their owner; boxes
// asked from another thread shown on the user-interface thread while the
// asking thread waits for the answer, in the order asked; answers without a box once the message loop has ended;
// nothing of a ui that is gone runs later.
// And the program's "Fatal Error" box for a main window that cannot be built.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_win32/win32_ui.h"
#include "app/gui_win32/window_entry.h"
#include "gui_win32/support/win32_test.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"

namespace quorvex {
namespace {

UiMessage message(UiButtons buttons, UiIcon icon, bool secondDefault) {
    UiMessage m;
    m.text = "Línea uno\n\nLínea <b>dos</b>";
    m.caption = "Atención";
    m.buttons = buttons;
    m.icon = icon;
    m.secondButtonDefault = secondDefault;
    return m;
}

TEST(Win32Ui, BoxesShowTheirCaptionTextButtonsIconAndDefault) {
    struct Case {
        UiButtons buttons;
        UiIcon icon;
        bool secondDefault;
        std::vector<int> shown;
        int defaultButton;
        int click;
        UiAnswer answer;
    };
    const Case cases[] = {
        {UiButtons::Ok, UiIcon::None, false, {IDOK}, IDOK, IDOK, UiAnswer::Ok},
        {UiButtons::Ok, UiIcon::Error, false, {IDOK}, IDOK, IDOK, UiAnswer::Ok},
        {UiButtons::Ok, UiIcon::Warning, false, {IDOK}, IDOK, IDOK, UiAnswer::Ok},
        {UiButtons::OkCancel, UiIcon::Warning, true, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL, UiAnswer::Cancel},
        {UiButtons::OkCancel, UiIcon::Question, false, {IDOK, IDCANCEL}, IDOK, IDOK, UiAnswer::Ok},
        {UiButtons::YesNo, UiIcon::Information, true, {IDYES, IDNO}, IDNO, IDYES, UiAnswer::Yes},
        {UiButtons::YesNo, UiIcon::Warning, false, {IDYES, IDNO}, IDYES, IDNO, UiAnswer::No},
    };
    HWND owner = CreateWindowExW(0, L"STATIC", L"dueña", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    Win32Ui windows;
    for (const Case& c : cases) {
        UiMessage m = message(c.buttons, c.icon, c.secondDefault);
        m.owner = owner;
        test::BoxAnswerer answerer({c.click});
        // Shown on this, the user-interface thread: the call returns with the answer.
        UiAnswer answer = windows.ask(m);
        ASSERT_EQ(answerer.seen().size(), 1u);
        test::SeenBox box = answerer.seen()[0];
        EXPECT_EQ(box.caption, "Atención");
        EXPECT_EQ(box.text, "Línea uno\n\nLínea <b>dos</b>");
        EXPECT_EQ(box.buttons, c.shown);
        EXPECT_EQ(box.defaultButton, c.defaultButton);
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.owner, owner);
        EXPECT_EQ(answer, c.answer);
    }
    DestroyWindow(owner);
}

// A box asked for the main window while the progress window is open over it
// is shown over the progress window: an X window manager keeps a box above
// its own owner only, and would raise a clicked progress window over it.
TEST(Win32Ui, ABoxForAWindowWithAnOpenWindowOverItIsShownOverThatWindow) {
    HWND main = CreateWindowExW(0, L"STATIC", L"principal", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    HWND progress = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"progreso", WS_POPUP | WS_VISIBLE, 20, 20, 200,
                                    100, main, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetActiveWindow(progress);
    EnableWindow(main, FALSE);
    Win32Ui windows;
    UiMessage m = message(UiButtons::Ok, UiIcon::Warning, false);
    m.owner = main;
    test::BoxAnswerer answerer({IDOK});
    EXPECT_EQ(windows.ask(m), UiAnswer::Ok);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].owner, progress);
    // The windows stopped by the box are as they were before it.
    EXPECT_TRUE(IsWindowEnabled(progress));
    EXPECT_FALSE(IsWindowEnabled(main));
    DestroyWindow(progress);
    DestroyWindow(main);
}

TEST(Win32Ui, AnotherThreadWaitsForTheAnswerGivenOnTheUserInterfaceThread) {
    Win32Ui windows;
    struct Case {
        UiButtons buttons;
        int click;
        UiAnswer answer;
    };
    for (const Case& c :
         {Case{UiButtons::YesNo, IDNO, UiAnswer::No}, Case{UiButtons::YesNo, IDYES, UiAnswer::Yes},
          Case{UiButtons::OkCancel, IDCANCEL, UiAnswer::Cancel}, Case{UiButtons::Ok, IDOK, UiAnswer::Ok}}) {
        std::atomic<bool> returned{false};
        std::atomic<bool> waitedWhileShown{false};
        test::BoxAnswerer answerer({c.click});
        // The box is up and the asking thread still waits.
        answerer.beforeAnswer = [&](const test::SeenBox&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            waitedWhileShown = !returned;
        };
        std::optional<UiAnswer> answer;
        std::thread asker([&] {
            answer = windows.ask(message(c.buttons, UiIcon::Warning, true));
            returned = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return returned.load(); }));
        asker.join();
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].thread, GetCurrentThreadId());
        EXPECT_TRUE(waitedWhileShown);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST(Win32Ui, QuestionsFromSeveralThreadsComeInTheOrderAsked) {
    Win32Ui windows;
    test::BoxAnswerer answerer({IDOK, IDOK, IDOK});
    std::vector<std::thread> askers;
    for (const char* caption : {"uno", "dos", "tres"}) {
        UiMessage m = message(UiButtons::Ok, UiIcon::None, false);
        m.caption = caption;
        askers.emplace_back([&windows, m] { windows.ask(m); });
        // Each question is posted before the next thread asks.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(test::waitUntil([&] { return answerer.done(); }));
    for (std::thread& asker : askers) asker.join();
    std::vector<std::string> captions;
    for (const test::SeenBox& box : answerer.seen()) captions.push_back(box.caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"uno", "dos", "tres"}));
}

TEST(Win32Ui, ABoxOfAnotherThreadWaitsForTheQuestionOfTheWindows) {
    // The windows' own question is up (asked on the user-interface thread)
    // when the patch thread asks: its box comes after the answer, not over it.
    Win32Ui windows;
    test::BoxAnswerer answerer({IDNO, IDOK});
    std::atomic<bool> secondAsked{false};
    answerer.beforeAnswer = [&](const test::SeenBox& box) {
        if (box.caption != "primera") return;
        for (int i = 0; i < 300 && !secondAsked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    std::thread patch([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        UiMessage m = message(UiButtons::Ok, UiIcon::None, false);
        m.caption = "segunda";
        secondAsked = true;
        windows.ask(m);
    });
    UiMessage question = message(UiButtons::YesNo, UiIcon::Information, true);
    question.caption = "primera";
    EXPECT_EQ(windows.ask(question), UiAnswer::No);
    ASSERT_TRUE(test::waitUntil([&] { return answerer.done(); }));
    patch.join();
    std::vector<std::string> captions;
    for (const test::SeenBox& box : answerer.seen()) captions.push_back(box.caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"primera", "segunda"}));
}

TEST(Win32Ui, AfterTheMessageLoopEndedQuestionsTakeTheirDefault) {
    Win32Ui windows;
    // A question still waiting when the loop ends is released with its
    // default, while its box is still up.
    std::optional<UiAnswer> pending;
    std::atomic<bool> released{false};
    test::BoxAnswerer close({IDOK});
    std::thread asker([&] {
        pending = windows.ask(message(UiButtons::OkCancel, UiIcon::Warning, true));
        released = true;
    });
    close.beforeAnswer = [&](const test::SeenBox&) {
        windows.messageLoopEnded();
        for (int i = 0; i < 500 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    ASSERT_TRUE(test::waitUntil([&] { return close.done() && released; }));
    asker.join();
    EXPECT_EQ(pending, UiAnswer::Cancel);

    // ...and later ones get it at once, from any thread, without a box.
    std::optional<UiAnswer> later;
    std::thread again([&] { later = windows.ask(message(UiButtons::YesNo, UiIcon::Information, false)); });
    again.join();
    EXPECT_EQ(later, UiAnswer::Yes);
    EXPECT_EQ(windows.ask(message(UiButtons::YesNo, UiIcon::Information, true)), UiAnswer::No);
}

// Web pages go to a list outside the ui.
class PagesTo : public Win32Ui {
public:
    explicit PagesTo(std::vector<std::string>& opened) : opened_(opened) {}

protected:
    void openOnDesktop(const std::string& address) override { opened_.push_back(address); }

private:
    std::vector<std::string>& opened_;
};

TEST(Win32Ui, WhatAUiPostedIsDroppedOnceItIsGone) {
    // A ui replaced while its box queue's turn (posted after a box of this
    // thread) and a web page asked from another thread wait for the loop.
    std::vector<std::string> opened;
    {
        PagesTo gone(opened);
        test::BoxAnswerer ok({IDOK});
        gone.ask(message(UiButtons::Ok, UiIcon::None, false));
        std::thread([&] { gone.openWebPage("http://uno.example/"); }).join();
    }
    PagesTo kept(opened);
    std::thread([&] { kept.openWebPage("http://dos.example/"); }).join();
    test::pump(200);
    EXPECT_EQ(opened, std::vector<std::string>{"http://dos.example/"});
}

TEST(Win32Ui, AMainWindowThatCannotBeBuiltShowsTheFatalErrorBox) {
    // A patch archive without the window's background picture.
    test::TempDir archive;
    test::writeFile(archive / "version.patch", std::string("Quorvex\n"));
    ContainerPtr saved = FS::patch;
    FS::patch = std::make_shared<Directory>(archive.path().string());
    auto windows = std::make_shared<Win32Ui>();
    setUi(windows);
    test::BoxAnswerer ok({IDOK});
    PatchLauncher runs;
    int exitCode = showMainWindow(runs);
    FS::patch = saved;
    setUi(nullptr);
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(ok.seen().size(), 1u);
    EXPECT_EQ(ok.seen()[0].caption, "Fatal Error");
    EXPECT_EQ(ok.seen()[0].icon, UiIcon::Error);
    EXPECT_EQ(ok.seen()[0].buttons, std::vector<int>{IDOK});
    EXPECT_NE(ok.seen()[0].text.find("patcher/bg.jpg"), std::string::npos) << ok.seen()[0].text;
}

}  // namespace
}  // namespace quorvex
