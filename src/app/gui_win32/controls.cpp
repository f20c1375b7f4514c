/*
 * Draws and drives the child controls of the Win32 windows: labels and picture boxes with window
 * procedures of their own, and owner-drawn push buttons with a subclass. registerClasses has to
 * run before a label or picture box is created, since both are created by class name. The controls
 * reach their state through raw pointers kept in user data or window properties, so the structs,
 * pictures and sounds behind them must outlive the windows. The button's subclass tracks the
 * pointer and asks for repaints; the drawing happens when drawSkinnedButton gets the parent's
 * WM_DRAWITEM. Click handlers go through runGuarded, which holds an exception until
 * takeHandlerError hands it over.
 */
#include "app/gui_win32/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/gui_win32/win32_text.h"

namespace quorvex::win32 {

namespace {

constexpr const wchar_t* kLabelClass = L"QuorvexTransparentLabel";

// A click is a press and a release inside the control: the press captures
// the mouse, and this tells whether the release ends that click.
bool releaseEndsClick(HWND window, LPARAM lParam) {
    // Read before ReleaseCapture, which clears it. A release whose press was made elsewhere finds
    // no capture here and is no click.
    const bool captured = GetCapture() == window;
    if (captured) ReleaseCapture();
    RECT client;
    GetClientRect(window, &client);
    // With the mouse captured the release can lie left of or above the control. These macros keep
    // the sign; LOWORD would turn -1 into 65535.
    const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    return captured && PtInRect(&client, at);
}
constexpr const wchar_t* kPictureClass = L"QuorvexPictureBox";

// The first error a handler raised, until takeHandlerError fetches it. It has no lock and relies
// on all use being on the user-interface thread.
std::exception_ptr keptError;

// Being called at all proves that the family exists, so the first call sets the flag and returns 0
// to stop the enumeration.
int CALLBACK noteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool hostHasFamily(const std::wstring& family) {
    HDC screen = GetDC(nullptr);
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    // The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name
    // stays terminated however long the family is.
    wcsncpy(query.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(screen, &query, noteFamily, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

int pixelsPerInch() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Never zero or negative, because fontPoints divides by it.
    return dpi > 0 ? dpi : 96;
}

LRESULT CALLBACK labelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until createTransparentLabel stores the pointer, which happens after the window exists.
    // Messages sent during creation arrive before that, hence the checks of `label` below.
    auto* label = reinterpret_cast<TransparentLabel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_ERASEBKGND:
            // Reports the background as erased, so no brush flashes up before WM_PAINT draws the
            // picture.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT bounds = boundsInParent(window);
            // The picture is placed relative to the parent's origin. For a label at (40, 25) it is
            // drawn at (-40, -25), which brings its pixel (40, 25) to the label's top left corner.
            if (label && label->background) drawPicture(dc, *label->background, -bounds.left, -bounds.top);
            // One character more than the length, for the terminator GetWindowTextW writes; the
            // resize then cuts the string to the characters really copied.
            std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
            text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
            if (!text.empty()) {
                HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
                HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, RGB(255, 255, 255));
                RECT client;
                GetClientRect(window, &client);
                DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client, DT_LEFT | DT_TOP | DT_WORDBREAK);
                if (previous) SelectObject(dc, previous);
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_SETFONT:
            // A window class of our own has no place for a font, and DefWindowProcW keeps none.
            // The property holds the handle for WM_GETFONT, through which painting, fontFace and
            // fontPoints read it; the label does not own it.
            SetPropW(window, L"QuorvexFont", reinterpret_cast<HANDLE>(wParam));
            if (LOWORD(lParam)) InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(GetPropW(window, L"QuorvexFont"));
        case WM_SETCURSOR:
            if (label && label->hand && LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_LBUTTONDOWN:
            // Sends the release here even when the pointer has left the control by then, so
            // releaseEndsClick can judge it.
            SetCapture(window);
            return 0;
        case WM_LBUTTONUP:
            // releaseEndsClick stands first because it also gives the capture back, which must
            // happen even when there is no `onClick` to call.
            if (releaseEndsClick(window, lParam) && label && label->onClick) runGuarded(label->onClick);
            return 0;
        case WM_NCDESTROY:
            RemovePropW(window, L"QuorvexFont");
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK pictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* box = reinterpret_cast<PictureBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            if (box) {
                paintWithPicture(window, box->picture);
                return 0;
            }
            // Without a box attached yet, DefWindowProcW has to take the message: it validates the
            // window, and an unvalidated one would be sent WM_PAINT again and again.
            break;
        case WM_LBUTTONDOWN:
            SetCapture(window);
            return 0;
        case WM_LBUTTONUP:
            if (releaseEndsClick(window, lParam) && box && box->onClick) runGuarded(box->onClick);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The first two properties are flags whose mere presence counts; the third carries a pointer to
// the parent's picture, which the button does not own.
constexpr const wchar_t* kInsideProp = L"QuorvexInside";
constexpr const wchar_t* kSkinnedProp = L"QuorvexSkinned";
constexpr const wchar_t* kBackgroundProp = L"QuorvexBackground";

// The skinned buttons' pointer: the first mouse move after the pointer came
// in plays the hover sound (when there is one) and gives the hot look; the
// leave notification takes it back and re-arms the sound.
LRESULT CALLBACK skinnedButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR sound) {
    switch (message) {
        case WM_MOUSEMOVE:
            if (!GetPropW(window, kInsideProp)) {
                SetPropW(window, kInsideProp, reinterpret_cast<HANDLE>(1));
                // A tracking request is used up by the WM_MOUSELEAVE it produces, so every entry
                // has to ask again.
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
                TrackMouseEvent(&track);
                InvalidateRect(window, nullptr, FALSE);
                if (sound) playSound(*reinterpret_cast<const std::vector<uint8_t>*>(sound));
            }
            break;
        case WM_MOUSELEAVE:
            RemovePropW(window, kInsideProp);
            InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_ERASEBKGND:
            // The drawing covers the whole button.
            return 1;
        case WM_ENABLE: {
            // The button's own handling comes first, and its result is kept to be returned after
            // the repaint is requested.
            LRESULT result = DefSubclassProc(window, message, wParam, lParam);
            InvalidateRect(window, nullptr, FALSE);
            return result;
        }
        case WM_NCDESTROY:
            RemovePropW(window, kInsideProp);
            RemovePropW(window, kSkinnedProp);
            RemovePropW(window, kBackgroundProp);
            // Procedure and id must be the pair createSkinnedButton installed, or nothing is
            // removed.
            RemoveWindowSubclass(window, skinnedButtonProc, 1);
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

COLORREF colourRef(SkinColour c) { return RGB(c.red, c.green, c.blue); }

// The fill at `t` (0 at the top, 1 at the bottom) of a gradient through
// three stops at 0, 0.5 and 1.
COLORREF fillAt(const ButtonLook& look, double t) {
    SkinColour from = t < 0.5 ? look.fillTop : look.fillMiddle, to = t < 0.5 ? look.fillMiddle : look.fillBottom;
    // Stretches the chosen half to 0..1: t = 0.75 lies between middle and bottom, at f = 0.5.
    double f = t < 0.5 ? t * 2 : (t - 0.5) * 2;
    // The difference is computed as int, so a falling channel works too: from 200 to 100 at f =
    // 0.25 gives 175.5, cut to 175. `t` must stay within 0..1 for the result to fit a byte.
    auto mix = [f](uint8_t a, uint8_t b) { return static_cast<BYTE>(a + (b - a) * f + 0.5); };
    return RGB(mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue));
}

void fill(HDC dc, const RECT& area, COLORREF colour) {
    SetDCBrushColor(dc, colour);
    // The stock DC brush takes its colour from the device context, so no brush has to be created
    // and deleted for each row.
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Weight 1 gives `over`, 0 gives `under`: 255 over 55 at 0.8 comes to 215.
COLORREF blend(COLORREF over, COLORREF under, double weight) {
    auto mix = [weight](int a, int b) { return static_cast<BYTE>(b + (a - b) * weight + 0.5); };
    return RGB(mix(GetRValue(over), GetRValue(under)), mix(GetGValue(over), GetGValue(under)),
               mix(GetBValue(over), GetBValue(under)));
}

// The button's face in `look` on `dc` (which holds the picture under the
// button), `width` x `height`: a one-pixel border with corners rounded by
// the skin's radius of two pixels, smoothed as the Qt windows draw them,
// the gradient inside, and `text` centred in `font`.
void paintFace(HDC dc, int width, int height, const ButtonLook& look, const std::wstring& text, HFONT font) {
    static_assert(kButtonSkin.cornerRadius == 2, "the corners are drawn for a radius of two pixels");
    const int radius = kButtonSkin.cornerRadius;
    COLORREF border = colourRef(look.border);
    // The edges stop two pixels short of each corner, leaving those pixels untouched for the
    // blending below. Right and bottom are exclusive: at a width of 100 the top edge covers x from
    // 2 to 97.
    fill(dc, {radius, 0, width - radius, 1}, border);
    fill(dc, {radius, height - 1, width - radius, height}, border);
    fill(dc, {0, radius, 1, height - radius}, border);
    fill(dc, {width - 1, radius, width, height - radius}, border);
    // The fill, row by row at the pixels' centres, inside the border and
    // its corners.
    int inner = height - 2;
    for (int row = 1; row < height - 1; ++row) {
        double t = inner > 0 ? (row - 0.5) / inner : 0;
        // Only the first and last inner rows are shortened, by one pixel at each end: row 1 gives
        // 2 - 1 - 0 = 1, row 2 gives 0. The pixel left out is the corner's inner one, (1, 1).
        int cut = std::max(0, radius - 1 - std::min(row - 1, height - 2 - row));
        fill(dc, {1 + cut, row, width - 1 - cut, row + 1}, fillAt(look, t));
    }
    // Each corner: how much of the border covers its pixels, over the
    // picture outside the curve and over the fill at its inner pixel.
    struct Corner {
        int x, y;
        double weight;
        bool overFill;
    };
    // Given for the top left corner; the loop mirrors each entry into the other three.
    const Corner corner[] = {{0, 0, 0.19, false}, {1, 0, 0.8, false}, {0, 1, 0.8, false}, {1, 1, 0.65, true}};
    for (const Corner& c : corner)
        for (auto [x, y] : {std::pair{c.x, c.y},
                            {width - 1 - c.x, c.y},
                            {c.x, height - 1 - c.y},
                            {width - 1 - c.x, height - 1 - c.y}}) {
            double t = inner > 0 ? (y - 0.5) / inner : 0;
            // GetPixel still finds the picture here, since neither the edges nor the rows painted
            // the outer corner pixels. The inner pixel was skipped by its row as well, so its fill
            // is computed afresh.
            COLORREF under = c.overFill ? fillAt(look, std::clamp(t, 0.0, 1.0)) : GetPixel(dc, x, y);
            SetPixel(dc, x, y, blend(border, under, c.weight));
        }
    if (text.empty()) return;
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colourRef(look.text));
    RECT area{1, 1, width - 1, height - 1};
    // DT_VCENTER works only together with DT_SINGLELINE, so a caption never wraps.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (previous) SelectObject(dc, previous);
}

}  // namespace

std::vector<std::wstring> fontStandIns(const char* family) {
    std::string name = family ? family : "Microsoft Sans Serif";
    // The asked family is always present and first; makeFont relies on that when it takes front().
    std::vector<std::wstring> names{wide(name)};
    // Windows' own near fonts first, then those of hosts without them
    // (Wine on a Linux desktop), as the Qt windows substitute them.
    if (name == "Lucida")
        names.insert(names.end(), {L"Lucida Sans Unicode", L"Lucida Sans", L"DejaVu Sans", L"Liberation Sans"});
    if (name == "Georgia") names.insert(names.end(), {L"DejaVu Serif", L"Liberation Serif"});
    if (name == "Microsoft Sans Serif")
        names.insert(names.end(), {L"DejaVu Sans Condensed", L"Liberation Sans Narrow", L"DejaVu Sans"});
    return names;
}

HFONT makeFont(const char* family, int points) {
    std::vector<std::wstring> names = fontStandIns(family);
    // Stays the choice when the host has none of the names; the system's font mapper then picks a
    // substitute.
    std::wstring chosen = names.front();
    for (const std::wstring& name : names)
        if (hostHasFamily(name)) {
            chosen = name;
            break;
        }
    // The default font is 8.25 points.
    double size = family ? points : 8.25;
    LOGFONTW font{};
    // A negative height asks for the character height without the internal leading. 8.25 points at
    // 96 pixels per inch are 8.25 * 96 / 72 = 11 pixels, so -11.
    font.lfHeight = -static_cast<LONG>(size * pixelsPerInch() / 72.0 + 0.5);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    wcsncpy(font.lfFaceName, chosen.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

std::string fontFace(HWND control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    // Empty when the control was given no font, as it then draws with the system's.
    if (!font || !GetObjectW(font, sizeof(description), &description)) return {};
    return utf8(description.lfFaceName);
}

int fontPoints(HWND control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    if (!font || !GetObjectW(font, sizeof(description), &description)) return 0;
    // Reverses makeFont's formula, rounded to whole points: the default font's -11 at 96 pixels
    // per inch is 8.25 and reads as 8.
    return static_cast<int>(-description.lfHeight * 72.0 / pixelsPerInch() + 0.5);
}

void registerClasses() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        WNDCLASSW label{};
        label.lpfnWndProc = labelProc;
        // The same module handle is passed when the controls are created, as a class is looked up
        // by name and module.
        label.hInstance = GetModuleHandleW(nullptr);
        label.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        label.lpszClassName = kLabelClass;
        RegisterClassW(&label);
        WNDCLASSW picture = label;
        picture.lpfnWndProc = pictureProc;
        picture.lpszClassName = kPictureClass;
        RegisterClassW(&picture);
    });
}

HWND createControl(HWND parent, const ControlSpec& spec, int id, const wchar_t* windowClass, DWORD style,
                   std::vector<HFONT>& fonts, DWORD exStyle) {
    std::wstring text = spec.text ? wide(spec.text) : std::wstring();
    HWND control = CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, spec.x, spec.y,
                                   spec.width, spec.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    // Stores the pointer, not a copy, so the name must stay valid as long as the window. The
    // control's id travels in the menu argument above, as for any child window.
    SetPropW(control, L"QuorvexName", const_cast<char*>(spec.name));
    HFONT font = makeFont(spec.font, spec.points);
    // A control never frees the font it is given. Whoever owns `fonts` deletes them, once the
    // controls no longer use them.
    fonts.push_back(font);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

RECT boundsInParent(HWND control) {
    RECT bounds;
    GetWindowRect(control, &bounds);
    // Maps both corners in one call, from screen to the parent's client pixels.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&bounds), 2);
    return bounds;
}

HWND createTransparentLabel(HWND parent, const ControlSpec& spec, int id, TransparentLabel& label,
                            std::vector<HFONT>& fonts) {
    HWND control = createControl(parent, spec, id, kLabelClass, 0, fonts);
    // The window keeps the address of `label`, so the struct must neither move nor die before the
    // window does.
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&label));
    return control;
}

HWND createPictureBox(HWND parent, const ControlSpec& spec, int id, PictureBox& box) {
    std::vector<HFONT> none;
    HWND control =
        CreateWindowExW(0, kPictureClass, L"", WS_CHILD | WS_VISIBLE, spec.x, spec.y, spec.width, spec.height, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SetPropW(control, L"QuorvexName", const_cast<char*>(spec.name));
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
    return control;
}

void setPicture(HWND control, PictureBox& box, Picture picture) {
    box.picture = std::move(picture);
    InvalidateRect(control, nullptr, FALSE);
}

const ButtonLook& skinLook(bool enabled, bool pressed, bool focused, bool pointerInside) {
    if (!enabled) return kButtonSkin.disabled;
    if (pressed) return kButtonSkin.pressed;
    if (focused || pointerInside) return kButtonSkin.hot;
    return kButtonSkin.normal;
}

HWND createSkinnedButton(HWND parent, const ControlSpec& spec, int id, const Picture* background,
                         const std::vector<uint8_t>* hoverSound, std::vector<HFONT>& fonts) {
    HWND button = createControl(parent, spec, id, WC_BUTTONW, WS_TABSTOP | BS_OWNERDRAW, fonts);
    SetPropW(button, kSkinnedProp, reinterpret_cast<HANDLE>(1));
    SetPropW(button, kBackgroundProp, const_cast<Picture*>(background));
    // The sound's address becomes the subclass's reference data; a null one arrives as 0 and the
    // button stays silent.
    SetWindowSubclass(button, skinnedButtonProc, 1, reinterpret_cast<DWORD_PTR>(hoverSound));
    return button;
}

bool drawSkinnedButton(const DRAWITEMSTRUCT& item) {
    // False leaves other owner-drawn controls to the parent.
    if (item.CtlType != ODT_BUTTON || !GetPropW(item.hwndItem, kSkinnedProp)) return false;
    HWND button = item.hwndItem;
    int width = item.rcItem.right - item.rcItem.left, height = item.rcItem.bottom - item.rcItem.top;
    if (width <= 0 || height <= 0) return true;
    const ButtonLook& look = skinLook(!(item.itemState & ODS_DISABLED), item.itemState & ODS_SELECTED,
                                      item.itemState & ODS_FOCUS, GetPropW(button, kInsideProp) != nullptr);
    // Drawn off screen and copied at once, so a change of state never flickers.
    HDC memory = CreateCompatibleDC(item.hDC);
    // Made from the target's context: a fresh memory context holds a monochrome bitmap, and one
    // compatible with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (const auto* background = static_cast<const Picture*>(GetPropW(button, kBackgroundProp))) {
        RECT bounds = boundsInParent(button);
        drawPicture(memory, *background, -bounds.left, -bounds.top);
    }
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(button)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(button, text.data(), static_cast<int>(text.size()))));
    paintFace(memory, width, height, look, text, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the context before it can be deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return true;
}

void runModal(HWND window, HWND owner) {
    // An owner that was already disabled, say by an outer modal window, is not enabled at the end.
    bool ownerEnabled = owner && IsWindowEnabled(owner);
    if (ownerEnabled) EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    MSG message;
    while (IsWindow(window)) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // The quit request belongs to the outer loop.
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        // Tested again because a message handled inside GetMessageW may have destroyed the window.
        // IsDialogMessageW gives it Tab and the other dialog keys, and has already dispatched what
        // it accepts.
        if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (ownerEnabled && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
}

namespace {

// Kept inside the work area of the owner's screen.
POINT insideWorkArea(HWND owner, POINT at, int width, int height) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& area = monitor.rcWork;
        // The upper limit is applied first, so a window too large for the area keeps its left edge
        // visible: 1200 wide in an area from 0 to 1000 gives -200, then 0.
        at.x = std::max(area.left, std::min(at.x, area.right - width));
        at.y = std::max(area.top, std::min(at.y, area.bottom - height));
    }
    return at;
}

}  // namespace

POINT centredOver(HWND owner, int width, int height) {
    RECT frame{};
    GetWindowRect(owner, &frame);
    return insideWorkArea(owner, {(frame.left + frame.right) / 2 - width / 2, (frame.top + frame.bottom) / 2 - height / 2},
                          width, height);
}

POINT centredOn(HWND owner, POINT clientPoint, int width, int height) {
    ClientToScreen(owner, &clientPoint);
    return insideWorkArea(owner, {clientPoint.x - width / 2, clientPoint.y - height / 2}, width, height);
}

void paintWithPicture(HWND window, const Picture& picture) {
    PAINTSTRUCT paint;
    // BeginPaint also validates the window, which stops further WM_PAINT messages for the same
    // area.
    HDC dc = BeginPaint(window, &paint);
    drawPicture(dc, picture, 0, 0);
    EndPaint(window, &paint);
}

void runGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        // An exception must not travel through the system's code that called the window procedure.
        // While one is waiting, later ones are dropped, so the first cause is what gets reported.
        if (!keptError) keptError = std::current_exception();
        PostQuitMessage(1);
    }
}

std::exception_ptr takeHandlerError() {
    std::exception_ptr error = keptError;
    // Cleared so that a second call returns null and a later error can be kept.
    keptError = nullptr;
    return error;
}

}  // namespace quorvex::win32
