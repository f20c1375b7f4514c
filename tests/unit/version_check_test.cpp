// The version check against a file server on the loopback interface: the
// lines it writes, the byte-for-byte comparison, the question and its
// answers, failures that only reach the error log, and a program that ends
// while a check still waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/http.h"
#include "app/ui.h"
#include "app/web_settings.h"
#include "support/http_servers.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

const char* const kProjectPage = "http://127.0.0.1:9/proyecto/";

// A patch archive made of a host directory that holds "version.patch", and a
// web site serving its own "version.patch".
class VersionCheckTest : public testing::Test {
protected:
    void SetUp() override {
        FS::patch = std::make_shared<Directory>(archive_.path().string());
        webSettings().projectPage = kProjectPage;
        setUi(scripted_);
    }
    void TearDown() override {
        FS::patch.reset();
        setUi(nullptr);
    }

    void archiveVersion(const std::string& text) { test::writeFile(archive_ / "version.patch", text); }
    void siteVersion(const std::string& text) { test::writeFile(site_ / "version.patch", text); }
    std::string startServer() {
        server_ = std::make_unique<test::FileHttpServer>(site_.path());
        webSettings().versionUrl = server_->url("/version.patch");
        return webSettings().versionUrl;
    }
    void answer(std::vector<UiAnswer> answers) {
        scripted_ = std::make_shared<ScriptedUi>(std::move(answers));
        setUi(scripted_);
    }

    // Runs the check on this thread; returns its standard output and error.
    std::pair<std::string, std::string> check(void* owner = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = CheckVersion(owner).run();
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0);
        return {out, err};
    }

    static std::string opening(const std::string& url) {
        return "Comprobando última versión en internet...\nDownloading... '" + url + "'\n";
    }

    test::TempDir archive_;
    test::TempDir site_;
    std::unique_ptr<test::FileHttpServer> server_;
    std::shared_ptr<ScriptedUi> scripted_ = std::make_shared<ScriptedUi>();
};

TEST_F(VersionCheckTest, EqualTextsAreTheLatestVersion) {
    archiveVersion("1.2 (2008-07-18)");
    siteVersion("1.2 (2008-07-18)");
    std::string url = startServer();
    auto [out, err] = check();
    EXPECT_EQ(out, opening(url) + "Actual: 1.2 (2008-07-18) | Online: 1.2 (2008-07-18)\nÚltima versión\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(scripted_->asked.empty());
}

TEST_F(VersionCheckTest, TrailingLineBreakAsksAndYesOpensThePage) {
    archiveVersion("1.2");
    siteVersion("1.2\n");
    std::string url = startServer();
    answer({UiAnswer::Yes});
    int window = 0;
    auto [out, err] = check(&window);
    EXPECT_EQ(out, opening(url) + "Actual: 1.2 | Online: 1.2\n\nNew version\n");
    EXPECT_EQ(err, "");
    ASSERT_EQ(scripted_->asked.size(), 1u);
    const UiMessage& question = scripted_->asked[0];
    EXPECT_EQ(question.text,
              "Hay disponible una nueva versión de la traducción:\n\nEsta versión: 1.2\nNueva versión: 1.2\n\n\n"
              "¿Ir a la página web a descargarla?");
    EXPECT_EQ(question.caption, "Nueva versión 1.2\n");
    EXPECT_EQ(question.buttons, UiButtons::YesNo);
    EXPECT_EQ(question.icon, UiIcon::Warning);
    EXPECT_EQ(question.owner, &window);
    EXPECT_EQ(scripted_->openedPages, std::vector<std::string>{kProjectPage});
}

TEST_F(VersionCheckTest, NoOpensNothing) {
    archiveVersion("1.2");
    siteVersion("1.3");
    startServer();
    answer({UiAnswer::No});
    auto [out, err] = check();
    EXPECT_NE(out.find("Actual: 1.2 | Online: 1.3\nNew version\n"), std::string::npos) << out;
    EXPECT_EQ(scripted_->asked.size(), 1u);
    EXPECT_TRUE(scripted_->openedPages.empty());
}

TEST_F(VersionCheckTest, FailedDownloadOnlyWritesTheErrorLine) {
    archiveVersion("1.2");
    std::string url = startServer();  // the site has no version.patch
    answer({UiAnswer::Yes});
    auto [out, err] = check();
    EXPECT_EQ(out, opening(url));
    EXPECT_EQ(err, "Error: ERROR: HTTP/1.1 404 Not Found\n");
    EXPECT_TRUE(scripted_->asked.empty());
    EXPECT_TRUE(scripted_->openedPages.empty());
}

TEST_F(VersionCheckTest, RefusedConnectionOnlyWritesTheErrorLine) {
    archiveVersion("1.2");
    std::string port = std::to_string(test::unusedPort());
    webSettings().versionUrl = "http://127.0.0.1:" + port + "/version.patch";
    auto [out, err] = check();
    EXPECT_EQ(out, opening(webSettings().versionUrl));
    EXPECT_EQ(err, "Error: Can't connect to 127.0.0.1 port " + port + ": Connection refused\n");
    EXPECT_TRUE(scripted_->asked.empty());
}

TEST_F(VersionCheckTest, MissingVersionTextIsAnError) {
    siteVersion("1.2");
    std::string url = startServer();
    auto [out, err] = check();
    EXPECT_EQ(out, opening(url));
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_NE(err.find("version.patch"), std::string::npos) << err;
    EXPECT_TRUE(scripted_->asked.empty());
}

// Lets a test wait, without timing, until the check thread opens the page.
class SignallingUi : public ScriptedUi {
public:
    using ScriptedUi::ScriptedUi;
    void openWebPage(const std::string& address) override {
        std::lock_guard<std::mutex> hold(mutex);
        ScriptedUi::openWebPage(address);
        opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
};

TEST_F(VersionCheckTest, StartRunsTheCheckOnItsOwnThread) {
    archiveVersion("1.0");
    siteVersion("2.0");
    startServer();
    auto signalling = std::make_shared<SignallingUi>(std::vector<UiAnswer>{UiAnswer::Yes});
    setUi(signalling);
    testing::internal::CaptureStdout();
    CheckVersion().start();
    {
        std::unique_lock<std::mutex> hold(signalling->mutex);
        signalling->opened.wait(hold, [&] { return !signalling->openedPages.empty(); });
        EXPECT_EQ(signalling->openedPages, std::vector<std::string>{kProjectPage});
        EXPECT_EQ(signalling->asked.at(0).caption, "Nueva versión 2.0");
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Actual: 1.0 | Online: 2.0\nNew version\n"),
              std::string::npos);
}

// The user closes the main window while the check waits on a server that
// never answers: the program ends at once, with its usual exit code.
TEST(VersionCheckDeathTest, ProgramEndsWhileTheCheckWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::RawHttpServer silent("", false);
            webSettings().versionUrl = silent.url("/version.patch");
            setUi(std::make_shared<ScriptedUi>());
            CheckVersion().start();
            silent.waitForRequests(1);  // the check now waits for an answer
            // An exit that waits for it fails the test instead of hanging it.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(60));
                std::_Exit(3);
            }).detach();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvex
