// The real program under an X server without a screen (Xvfb): it starts with
// no option, shows its window (found by its title) and runs a patch when its
// button is pressed. Screenshots of the main window and of the progress
// window during the run are written as PNG files into the build folder's
// "screenshots" for a person to look at; the test checks what is on screen
// against the patcher's own pictures.
//
// This program starts its own X server and connects to it with Qt's X11
// platform, so it has its own main.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/window_model.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quorvex {
namespace {

const std::filesystem::path kScreenshots = QUORVEX_SCREENSHOT_DIR;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
            const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<std::string> environment = extraEnvironment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) environment.push_back(entry);
    }
    std::vector<char*> args, envs;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envs.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envs.data()) != 0) return -1;
    return pid;
}

// The X server of this test program.
struct XServer {
    pid_t pid = -1;
    std::string display;

    bool start() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-noreset"},
                    {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (pid < 0 || number.empty()) return false;
        display = ":" + number;
        return true;
    }
    ~XServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// openbox on the test's X server, once it manages the screen.
struct WindowManager {
    pid_t pid = -1;

    bool start() {
        if (!test::haveProgram("openbox")) return false;
        pid = spawn({"openbox", "--sm-disable"});
        if (pid < 0) return false;
        // Running once the root window names its supporting window.
        for (int i = 0; i < 100; ++i) {
            if (test::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~WindowManager() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The windows of the X server whose title matches `pattern`.
std::vector<std::string> windowsNamed(const std::string& pattern) {
    test::RunResult found = test::run({"xdotool", "search", "--onlyvisible", "--name", pattern});
    std::vector<std::string> ids;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

std::optional<std::string> waitForWindow(const std::string& pattern, int ms = 20000, int pollMs = 50) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        std::vector<std::string> ids = windowsNamed(pattern);
        if (!ids.empty()) return ids.front();
        QThread::msleep(static_cast<unsigned long>(pollMs));
    }
    return std::nullopt;
}

// The client area of a window on the screen. Under a window manager the
// window sits in a frame of the manager's; xwininfo gives the client's own
// place.
QRect geometryOf(const std::string& window) {
    test::RunResult info = test::run({"xwininfo", "-id", window});
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream lines(info.out);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.front() == ' ') key.erase(key.begin());
        int value = std::atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X") x = value;
        if (key == "Absolute upper-left Y") y = value;
        if (key == "Width") w = value;
        if (key == "Height") h = value;
    }
    return QRect(x, y, w, h);
}

QImage screen(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage contentPicture(const char* name) {
    QImage picture(
        QString::fromStdString((std::filesystem::path(QUORVEX_SOURCE_DIR) / "content/patcher" / name).string()));
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The gilt of the frames the pictures draw around their controls.
bool isGilt(QRgb pixel) {
    int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return r >= 140 && g >= 90 && b <= 130 && r - b >= 70;
}

// The frame drawn for a control on `picture`: on each side, the first gilt
// pixel met going outward from the control's centre. None when a side has
// no frame within `reach` pixels of the centre.
std::optional<QRect> frameAround(const QImage& picture, const QRect& control, int reach = 260) {
    const QPoint centre = control.center();
    auto scan = [&](int dx, int dy) -> std::optional<int> {
        for (int step = 1; step <= reach; ++step) {
            QPoint at = centre + QPoint(dx * step, dy * step);
            if (!picture.rect().contains(at)) return std::nullopt;
            if (isGilt(picture.pixel(at))) return dx ? at.x() : at.y();
        }
        return std::nullopt;
    };
    std::optional<int> left = scan(-1, 0), right = scan(1, 0), top = scan(0, -1), bottom = scan(0, 1);
    if (!left || !right || !top || !bottom) return std::nullopt;
    return QRect(QPoint(*left, *top), QPoint(*right, *bottom));
}

// Two pixels differ by more than two decoders of one JPEG picture may.
bool differs(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
           std::abs(qBlue(a) - qBlue(b)) > 24;
}

// Where a control paints on the screen: the pixels of `shot` that differ
// from the window's `picture` within the control's bounds and the two
// pixels around them (a control that paints past its bounds shows there).
QRect paintedExtent(const QImage& shot, const QImage& picture, const QRect& control) {
    QRect area = control.adjusted(-2, -2, 2, 2) & picture.rect();
    QRect extent;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (differs(shot.pixel(x, y), picture.pixel(x, y))) extent |= QRect(x, y, 1, 1);
    return extent;
}

// Every control lies inside the frame the picture draws for it, by its
// bounds and by what it paints on the screenshot (`shot`, in the window's
// own coordinates).
void expectInsideTheirFrames(const QImage& shot, const QImage& picture,
                             const std::vector<std::pair<const char*, QRect>>& controls) {
    auto strictlyInside = [](const QRect& inner, const QRect& outer) {
        return inner.left() > outer.left() && inner.right() < outer.right() && inner.top() > outer.top() &&
               inner.bottom() < outer.bottom();
    };
    auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    for (const auto& [name, bounds] : controls) {
        SCOPED_TRACE(name);
        std::optional<QRect> frame = frameAround(picture, bounds);
        ASSERT_TRUE(frame) << "no frame drawn around " << text(bounds);
        EXPECT_TRUE(strictlyInside(bounds, *frame)) << text(bounds) << " in frame " << text(*frame);
        QRect painted = paintedExtent(shot, picture, bounds);
        EXPECT_FALSE(painted.isEmpty()) << "nothing painted at " << text(bounds);
        if (!painted.isEmpty()) {
            EXPECT_TRUE(strictlyInside(painted, *frame)) << "painted " << text(painted) << " in frame " << text(*frame);
        }
    }
}

class ProgramUnderX : public testing::Test {
protected:
    void TearDown() override {
        if (program_ > 0) {
            kill(program_, SIGTERM);
            kill(program_, SIGCONT);  // a program held by the test takes its signal only then
            waitpid(program_, nullptr, 0);
        }
    }
    test::TempDir dir_;
    pid_t program_ = -1;
};

TEST_F(ProgramUnderX, ShowsItsWindowAndItsProgressDuringARun) {
    const test::SampleGamePaths& game = test::sampleGame();
    std::filesystem::copy_file(QUORVEX_PROGRAM_PATH, dir_ / "quorvex");
    std::filesystem::permissions(dir_ / "quorvex", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(game.moviePack, dir_ / "quorvex-movies.pak");
    std::filesystem::copy_file(game.moviePackUndub, dir_ / "quorvex-movies-undub.pak");
    test::writeFile(dir_ / "isopath.txt", game.image.string() + "\n" + (dir_ / "castellano.iso").string() + "\n");
    std::filesystem::create_directories(kScreenshots);

    program_ = spawn({(dir_ / "quorvex").string()}, {"QT_QPA_PLATFORM=xcb"});
    ASSERT_GT(program_, 0);
    std::optional<std::string> main = waitForWindow("^Orrathel \\(en espa");
    ASSERT_TRUE(main) << "no window titled 'Orrathel (en español) ...'";
    QRect frame = geometryOf(*main);
    ASSERT_EQ(frame.size(), QSize(640, 480));

    // The main window as painted: the title hotspot shows the background
    // picture pixel for pixel, the path boxes their black frames.
    QImage background = contentPicture("bg.jpg");
    const QRect title(200, 24, 232, 128);
    QImage shot;
    QElapsedTimer clock;
    clock.start();
    do {
        QThread::msleep(100);
        shot = screen(frame);
    } while (shot.copy(title) != background.copy(title) && clock.elapsed() < 10000);
    ASSERT_TRUE(shot.save(QString::fromStdString((kScreenshots / "main_window.png").string())));
    EXPECT_EQ(shot.copy(title), background.copy(title));
    EXPECT_EQ(shot.pixel(121, 247), qRgb(0, 0, 0));  // label10, the frame of the input path box
    EXPECT_NE(shot.copy(176, 360, 288, 40), background.copy(176, 360, 288, 40));  // the button is drawn
    // The buttons wear the skin: "Parchear" at rest, the input picker with
    // the focus; the border in the middle of the top side, the fill below.
    auto rgb = [](SkinColour c) { return qRgb(c.red, c.green, c.blue); };
    EXPECT_EQ(shot.pixel(176 + 144, 360), rgb(kButtonSkin.normal.border));
    EXPECT_EQ(shot.pixel(176, 360 + 20), rgb(kButtonSkin.normal.border));
    EXPECT_EQ(shot.pixel(416 + 52, 245), rgb(kButtonSkin.hot.border));
    EXPECT_FALSE(differs(shot.pixel(178, 380), rgb(kButtonSkin.normal.fillMiddle)));
    // The captions, the path boxes and the buttons each sit inside their
    // gilt frame of the picture, and paint nothing over it.
    expectInsideTheirFrames(shot, background,
                            {{"label7", {120, 230, 280, 16}},
                             {"textBox1", {120, 250, 280, 18}},
                             {"button1", {416, 245, 104, 26}},
                             {"label8", {120, 274, 280, 16}},
                             {"textBox2", {120, 298, 280, 18}},
                             {"button2", {416, 292, 104, 26}},
                             {"button3", {176, 360, 288, 40}}});

    // "Parchear": the progress window opens centred over the main window.
    test::runOk({"xdotool", "mousemove", "--window", *main, "320", "380", "click", "1"});
    std::optional<std::string> progress = waitForWindow("^Form Progress$", 20000, 5);
    ASSERT_TRUE(progress) << "no progress window after 'Parchear'";
    // The run on the sample takes well under a second: the program is held
    // from here on and let go on in short slices until its progress window
    // is painted, so that the picture is of the run under way, not of its
    // end. A held program's windows keep what they last painted.
    ASSERT_EQ(kill(program_, SIGSTOP), 0);
    QRect progressFrame = geometryOf(*progress);
    EXPECT_EQ(progressFrame.size(), QSize(424, 312));
    QPoint origin = progressFrame.topLeft() - frame.topLeft();
    QImage panel = contentPicture("pbg.jpg");
    const QPoint tab(212, 20);  // the title tab of the progress window's own picture
    QImage during;
    clock.restart();
    for (;;) {
        QThread::msleep(30);  // the server draws what the held program sent
        during = screen(frame);
        if (during.pixel(origin + tab) == panel.pixel(tab) || clock.elapsed() > 10000) break;
        kill(program_, SIGCONT);
        QThread::msleep(5);
        kill(program_, SIGSTOP);
    }
    ASSERT_TRUE(during.save(QString::fromStdString((kScreenshots / "progress_window.png").string())));
    // Below the main window's title: the picture's title stays in view.
    EXPECT_FALSE(QRect(origin, progressFrame.size()).intersects(QRect(200, 24, 232, 128)))
        << "the progress window covers the title at " << origin.x() << "," << origin.y();
    // The see-through border (the pure red of the picture) shows the main
    // window's picture under it, and nothing of its controls; the panel
    // and the slideshow are the progress window's own.
    int seeThrough = 0;
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x) {
            if (panel.pixel(x, y) != qRgb(255, 0, 0)) continue;
            ++seeThrough;
            QPoint at = origin + QPoint(x, y);
            if (during.pixel(at) != background.pixel(at)) {
                ADD_FAILURE() << "the main window shows through at " << x << "," << y << " of the progress window";
                y = panel.height();
                break;
            }
        }
    EXPECT_GT(seeThrough, 1000);
    EXPECT_EQ(during.pixel(origin + tab), panel.pixel(tab));
    // The slideshow, the status line, the bar and "Cancelar" inside their
    // frames of the progress window's picture.
    SCOPED_TRACE("the progress window at " + std::to_string(origin.x()) + "," + std::to_string(origin.y()));
    QImage ownShot = during.copy(QRect(origin, progressFrame.size()));
    expectInsideTheirFrames(ownShot, panel,
                            {{"pictureBox2", {12, 33, 400, 216}},
                             {"label6", {20, 264, 304, 16}},
                             {"progressBar1", {16, 284, 304, 16}},
                             {"button2", {328, 282, 88, 20}}});
    const QRect picture(12, 33, 400, 216);
    QImage slide = during.copy(QRect(origin + picture.topLeft(), picture.size()));
    int distinct = 0;
    for (int x = 0; x < slide.width(); x += 20) distinct += slide.pixel(x, 108) != slide.pixel(0, 108);
    EXPECT_GT(distinct, 5) << "the slideshow picture is a flat colour";

    // The run ends with its box over the windows; answering it closes the
    // progress window.
    ASSERT_EQ(kill(program_, SIGCONT), 0);
    std::optional<std::string> box = waitForWindow("^(Ok|Error)$", 120000);
    ASSERT_TRUE(box) << "no box at the end of the run";
    EXPECT_EQ(test::runOk({"xdotool", "getwindowname", *box}), "Ok\n")
        << "the run on the sample game failed; see " << (dir_ / "logs").string();
    QImage end = screen(frame);
    ASSERT_TRUE(end.save(QString::fromStdString((kScreenshots / "run_end.png").string())));
    test::runOk({"xdotool", "windowfocus", "--sync", *box});
    test::runOk({"xdotool", "key", "--clearmodifiers", "Return"});
    clock.restart();
    while (!windowsNamed("^Form Progress$").empty() && clock.elapsed() < 10000) QThread::msleep(50);
    EXPECT_TRUE(windowsNamed("^Form Progress$").empty());
    // Back to idle: the path boxes and the output picker are drawn enabled,
    // as before the run (the focus and the pointer may sit elsewhere now).
    test::runOk({"xdotool", "mousemove", "0", "0"});
    const QRect idleParts[] = {{120, 250, 280, 18}, {120, 298, 280, 18}, {416, 292, 104, 26}};
    auto idle = [&](const QImage& image) {
        for (const QRect& part : idleParts)
            if (image.copy(part) != shot.copy(part)) return false;
        return true;
    };
    QImage after;
    clock.restart();
    do {
        QThread::msleep(100);
        after = screen(frame);
    } while (!idle(after) && clock.elapsed() < 10000);
    ASSERT_TRUE(after.save(QString::fromStdString((kScreenshots / "main_window_after_run.png").string())));
    EXPECT_TRUE(idle(after)) << "the main window did not come back to idle";
    EXPECT_EQ(std::filesystem::file_size(dir_ / "castellano.iso"), std::filesystem::file_size(game.image));
    EXPECT_EQ(waitpid(program_, nullptr, WNOHANG), 0) << "the program ended with its run";
}

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    quorvex::XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    setenv("DISPLAY", server.display.c_str(), 1);
    // A window manager, as on a desktop: the windows get frames and are
    // placed by it.
    quorvex::WindowManager manager;
    if (!manager.start()) std::fprintf(stderr, "openbox could not be started; the windows have no frames\n");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
