// The Win32 windows' building blocks: fonts by family with stand-ins, child
// controls placed from the windows' tables, the patcher's own painted
// controls (labels that show the picture under them, picture boxes, push
// buttons in the buttons' skin that play the hover sound), the modal loop of
// a window shown over its owner, and errors raised in the windows' handlers.
//
// Threads: the user-interface thread only.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui_win32/media.h"
#include "app/window_model.h"

namespace quorvex::win32 {

// The family names tried for `family`, the asked one first: hosts without
// the windows' fonts get a near one.
std::vector<std::wstring> fontStandIns(const char* family);
// A regular font of `family` (or the first stand-in the host has) at
// `points`; a null family is the forms toolkit's default font (8.25 points).
// The caller deletes it.
HFONT makeFont(const char* family, int points);
// The face name and point size of the font a control uses.
std::string fontFace(HWND control);
int fontPoints(HWND control);

// Registers the patcher's window classes (once).
void registerClasses();

// Creates the child control `spec` of `parent` with the window class
// `windowClass` and `style`, its fixed text and its font (kept in `fonts`).
HWND createControl(HWND parent, const ControlSpec& spec, int id, const wchar_t* windowClass, DWORD style,
                   std::vector<HFONT>& fonts, DWORD exStyle = 0);

// A control's bounds in its parent's client pixels.
RECT boundsInParent(HWND control);

// A painted label (the forms' TransparentLabel): shows the part of
// `*background` lying under it and its text in white over that; clicks call
// `onClick`; with `hand` the pointer is the hand over it.
struct TransparentLabel {
    const Picture* background = nullptr;
    std::function<void()> onClick;
    bool hand = false;
};
HWND createTransparentLabel(HWND parent, const ControlSpec& spec, int id, TransparentLabel& label,
                            std::vector<HFONT>& fonts);

// A picture box: shows `picture` at its top left corner; clicks call
// `onClick`.
struct PictureBox {
    Picture picture;
    std::function<void()> onClick;
};
HWND createPictureBox(HWND parent, const ControlSpec& spec, int id, PictureBox& box);
void setPicture(HWND control, PictureBox& box, Picture picture);

// A push button in the buttons' skin (kButtonSkin): owner-drawn, its
// parent passes WM_DRAWITEM to drawSkinnedButton. The corners outside its
// rounded border show `*background` (the parent's picture, drawn at the
// parent's client origin). When the pointer enters it, it plays
// `*hoverSound` (when given) and takes the hot look until it leaves.
HWND createSkinnedButton(HWND parent, const ControlSpec& spec, int id, const Picture* background,
                         const std::vector<uint8_t>* hoverSound, std::vector<HFONT>& fonts);
// Draws the skinned button of `item`; false when it is no skinned button.
bool drawSkinnedButton(const DRAWITEMSTRUCT& item);
// The look of a skinned button in a state: disabled, pressed, hot (pointer
// over it or keyboard focus) or normal, in that order of precedence.
const ButtonLook& skinLook(bool enabled, bool pressed, bool focused, bool pointerInside);

// Shows `window` over `owner` and runs the messages of the thread until
// `window` is destroyed; `owner` is disabled meanwhile. A quit request that
// arrives ends the loop and is passed on to the outer loop.
void runModal(HWND window, HWND owner);
// Where a window of `width` x `height` lies centred over `owner`, kept
// inside the work area of the owner's screen.
POINT centredOver(HWND owner, int width, int height);
// Where a window of that size is centred on a point of the owner's client
// area, kept inside the work area.
POINT centredOn(HWND owner, POINT clientPoint, int width, int height);

// Answers WM_PAINT of a window covered by one picture.
void paintWithPicture(HWND window, const Picture& picture);

// Runs `handler`; an error it raises is kept and ends the message loop.
void runGuarded(const std::function<void()>& handler);
// The kept error, if any, which is forgotten.
std::exception_ptr takeHandlerError();

}  // namespace quorvex::win32
