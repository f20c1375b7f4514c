// The windows' test programs: GoogleTest inside a Qt application on the
// offscreen platform (no display needed).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/web_settings.h"
#include "support/http_servers.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The main window starts a version check; by default it asks a port on
    // which nothing listens, so it fails at once and quietly.
    quorvex::webSettings().versionUrl =
        "http://127.0.0.1:" + std::to_string(quorvex::test::unusedPort()) + "/version.patch";
    return RUN_ALL_TESTS();
}
