// `quorvex-tool http-get` against servers on the loopback interface: the
// body alone on standard output, byte for byte (binary mode on Windows),
// and the client's errors on standard error with exit code 1.
#include <gtest/gtest.h>

#include "support/http_servers.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvex {
namespace {

TEST(HttpTool, GetWritesTheBodyAlone) {
    test::TempDir site;
    // The tail holds the bytes that a text mode stream on Windows would change or stop at: a lone
    // LF, a CR LF and 0x1A. With them the body has 5004 bytes.
    std::string body = test::binaryBody(5000) + "\n\r\n\x1a";
    test::writeFile(site / "file.bin", body);
    test::FileHttpServer server(site.path());
    test::RunResult result = test::run({test::toolPath(), "http-get", server.url("/file.bin")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, body);
    EXPECT_EQ(result.err, "");
}

// The program passes no limit of its own choosing to the user; it stops at 16777216 bytes, 16 MiB.
// Standard output stays empty, so a body is written out after it has arrived whole and a failed
// download leaves no partial output.
TEST(HttpTool, EndlessBodiesStopAtTheProgramsLimit) {
    for (test::EndlessBody kind :
         {test::EndlessBody::ToTheClose, test::EndlessBody::HugeLength, test::EndlessBody::EndlessChunks}) {
        test::EndlessHttpServer server(kind);
        test::RunResult tool = test::run({test::toolPath(), "http-get", server.url("/")});
        EXPECT_EQ(tool.exitCode, 1) << static_cast<int>(kind);
        EXPECT_EQ(tool.out, "") << static_cast<int>(kind);
        EXPECT_EQ(tool.err, "The response body is larger than 16777216 bytes\n") << static_cast<int>(kind);
    }
}

// Exit code 1 stands for a download that failed, whether at the server or in the URL, and 2 for a
// call without the URL, which prints the usage text.
TEST(HttpTool, Errors) {
    test::TempDir site;
    test::FileHttpServer server(site.path());
    test::RunResult missing = test::run({test::toolPath(), "http-get", server.url("/missing")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "ERROR: HTTP/1.1 404 Not Found\n");

    test::RunResult scheme = test::run({test::toolPath(), "http-get", "https://127.0.0.1/"});
    EXPECT_EQ(scheme.exitCode, 1);
    EXPECT_EQ(scheme.err, "http:// expected\n");

    test::RunResult usage = test::run({test::toolPath(), "http-get"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("quorvex-tool http-get URL"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace quorvex
