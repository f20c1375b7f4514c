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

// The windows of the X server whose title matches `pattern`.
std::vector<std::string> windowsNamed(const std::string& pattern) {
    test::RunResult found = test::run({"xdotool", "search", "--onlyvisible", "--name", pattern});
    std::vector<std::string> ids;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

std::optional<std::string> waitForWindow(const std::string& pattern, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        std::vector<std::string> ids = windowsNamed(pattern);
        if (!ids.empty()) return ids.front();
        QThread::msleep(50);
    }
    return std::nullopt;
}

QRect geometryOf(const std::string& window) {
    test::RunResult shell = test::run({"xdotool", "getwindowgeometry", "--shell", window});
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream lines(shell.out);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") x = value;
        if (key == "Y") y = value;
        if (key == "WIDTH") w = value;
        if (key == "HEIGHT") h = value;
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

class ProgramUnderX : public testing::Test {
protected:
    void TearDown() override {
        if (program_ > 0) {
            kill(program_, SIGTERM);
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

    // "Parchear": the progress window opens centred over the main window.
    test::runOk({"xdotool", "mousemove", "--window", *main, "320", "380", "click", "1"});
    std::optional<std::string> progress = waitForWindow("^Form Progress$");
    ASSERT_TRUE(progress) << "no progress window after 'Parchear'";
    QRect progressFrame = geometryOf(*progress);
    EXPECT_EQ(progressFrame.size(), QSize(424, 312));
    QPoint origin = progressFrame.topLeft() - frame.topLeft();
    QImage panel = contentPicture("pbg.jpg");
    const QPoint tab(212, 20);  // the title tab of the progress window's own picture
    QImage during;
    clock.restart();
    do {
        QThread::msleep(100);
        during = screen(frame);
    } while (during.pixel(origin + tab) != panel.pixel(tab) && clock.elapsed() < 10000);
    ASSERT_TRUE(during.save(QString::fromStdString((kScreenshots / "progress_window.png").string())));
    // The see-through border shows the main window under it; the panel and
    // the slideshow are the progress window's own.
    for (QPoint corner : {QPoint(0, 0), QPoint(423, 0), QPoint(2, 309), QPoint(60, 10)})
        EXPECT_EQ(during.pixel(origin + corner), background.pixel(origin + corner)) << corner.x() << "," << corner.y();
    EXPECT_EQ(during.pixel(origin + tab), panel.pixel(tab));
    const QRect picture(12, 33, 400, 216);
    QImage slide = during.copy(QRect(origin + picture.topLeft(), picture.size()));
    int distinct = 0;
    for (int x = 0; x < slide.width(); x += 20) distinct += slide.pixel(x, 108) != slide.pixel(0, 108);
    EXPECT_GT(distinct, 5) << "the slideshow picture is a flat colour";

    // The run ends with its box over the windows; answering it closes the
    // progress window.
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
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
