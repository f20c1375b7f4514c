// The Win32 windows' test programs: GoogleTest on the thread that is the
// user-interface thread of the windows.
#include <gtest/gtest.h>

#include "app/gui_win32/controls.h"
#include "app/gui_win32/media.h"
#include "app/gui_win32/ui_thread.h"
#include "app/web_settings.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quorvex::win32::UiThread::open();
    quorvex::win32::registerClasses();
    quorvex::startPictures();
    // The main window starts a version check; it asks a port on which
    // nothing listens (discard), so it fails at once and quietly.
    quorvex::webSettings().versionUrl = "http://127.0.0.1:9/version.patch";
    int result = RUN_ALL_TESTS();
    quorvex::win32::UiThread::close();
    return result;
}
