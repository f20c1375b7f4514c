#include "gui_win32/support/win32_test.h"

#include <algorithm>
#include <chrono>

#include "app/gui_win32/main_basic.h"
#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_text.h"

namespace quorvex::test {

bool waitUntil(const std::function<bool()>& done, int ms) { return win32::UiThread::pumpUntil(done, ms); }

void pump(int ms) {
    win32::UiThread::pumpUntil([] { return false; }, ms);
}

void whenLoopRuns(std::function<void()> steps) { win32::UiThread::post(std::move(steps)); }

namespace {

struct Search {
    std::vector<HWND> boxes;
};

BOOL CALLBACK collectBoxes(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = {};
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

BoxAnswerer::BoxAnswerer(std::vector<int> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] {
        while (!stop_) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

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
            if (std::find(answered_.begin(), answered_.end(), box) != answered_.end()) continue;
        }
        SeenBox s;
        s.caption = win32::windowText(box);
        if (HWND text = GetDlgItem(box, 0xFFFF)) s.text = win32::windowText(text);
        for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
            if (HWND button = GetDlgItem(box, id); button && IsWindowVisible(button)) s.buttons.push_back(id);
        // The default button is the one drawn as the default.
        for (int id : s.buttons)
            if ((GetWindowLongW(GetDlgItem(box, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                s.defaultButton = id;
        s.icon = iconOf(box);
        s.owner = GetWindow(box, GW_OWNER);
        s.thread = GetWindowThreadProcessId(box, nullptr);
        if (beforeAnswer) beforeAnswer(s);
        int answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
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

void click(HWND control) {
    RECT client;
    GetClientRect(control, &client);
    LPARAM at = MAKELPARAM(client.right / 2, client.bottom / 2);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(control, WM_LBUTTONUP, 0, at);
}

std::string textOf(HWND control) { return win32::windowText(control); }

}  // namespace quorvex::test
