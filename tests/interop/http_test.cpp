// The HTTP client and `quorvex-tool http-get` against real servers on the
// loopback interface: python3's http.server (Content-Length bodies, error
// statuses) and node.js (chunked transfer coding).
#include "app/http.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include "support/error_of.h"
#include "support/http_servers.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace quorvex {
namespace {

using test::errorOf;

// Bytes of every value, some line ends among them, longer than any buffer.
std::string binaryBody(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 23);
    }
    return bytes;
}

TEST(HttpPython, ContentLengthBody) {
    test::TempDir site;
    test::writeFile(site / "version.patch", "hello");
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    EXPECT_EQ(HTTP::fetch(server.url("/version.patch")), "hello");
}

TEST(HttpPython, NameWithSeveralAddresses) {
    // localhost usually resolves to ::1 and 127.0.0.1; the server listens on
    // the second only. A bare system without a hosts file has no such name.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", "80", &hints, &found) != 0) GTEST_SKIP() << "localhost does not resolve here";
    freeaddrinfo(found);
    test::TempDir site;
    test::writeFile(site / "version.patch", "hello");
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    EXPECT_EQ(HTTP::fetch("http://localhost:" + std::to_string(server.port()) + "/version.patch"), "hello");
}

TEST(HttpPython, LargeBinaryBody) {
    test::TempDir site;
    std::string body = binaryBody(300000);
    test::writeFile(site / "data.bin", body);
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    EXPECT_EQ(HTTP::fetch(server.url("/data.bin")), body);
}

TEST(HttpPython, NotFoundGivesTheWholeStatusLine) {
    test::TempDir site;
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/version.patch")); }), "ERROR: HTTP/1.1 404 File not found");
}

TEST(HttpNode, ChunkedBodyEqualsTheContentLengthOne) {
    test::TempDir site;
    test::writeFile(site / "body", "hello");
    test::ServerProcess server(test::nodeChunkedServer((site / "body").string()));
    EXPECT_EQ(HTTP::fetch(server.url("/version.patch")), "hello");
}

TEST(HttpNode, ManyChunks) {
    const std::pair<size_t, size_t> cases[] = {{3000, 1}, {100000, 1000}, {100000, 4097}, {100000, 0}};
    for (const auto& [size, chunk] : cases) {
        test::TempDir site;
        std::string body = binaryBody(size);
        test::writeFile(site / "body", body);
        test::ServerProcess server(test::nodeChunkedServer((site / "body").string(), chunk));
        EXPECT_EQ(HTTP::fetch(server.url("/")), body) << size << " bytes in chunks of " << chunk;
    }
}

TEST(HttpTool, GetWritesTheBodyAlone) {
    test::TempDir site;
    std::string body = binaryBody(5000);
    test::writeFile(site / "file.bin", body);
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    test::RunResult result = test::run({test::toolPath(), "http-get", server.url("/file.bin")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, body);
    EXPECT_EQ(result.err, "");
}

TEST(HttpPython, EndlessBodiesStopAtTheLimit) {
    for (const char* mode : {"close", "length", "chunked"}) {
        test::ServerProcess server(test::pythonEndlessServer(mode));
        EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/"), 1 << 20); }),
                  "The response body is larger than 1048576 bytes")
            << mode;
        // The tool downloads with the program's own limit.
        test::RunResult tool = test::run({test::toolPath(), "http-get", server.url("/")});
        EXPECT_EQ(tool.exitCode, 1) << mode;
        EXPECT_EQ(tool.out, "") << mode;
        EXPECT_EQ(tool.err, "The response body is larger than 16777216 bytes\n") << mode;
    }
}

TEST(HttpTool, Errors) {
    test::TempDir site;
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    test::RunResult missing = test::run({test::toolPath(), "http-get", server.url("/missing")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "ERROR: HTTP/1.1 404 File not found\n");

    test::RunResult scheme = test::run({test::toolPath(), "http-get", "https://127.0.0.1/"});
    EXPECT_EQ(scheme.exitCode, 1);
    EXPECT_EQ(scheme.err, "http:// expected\n");

    test::RunResult usage = test::run({test::toolPath(), "http-get"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("quorvex-tool http-get URL"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace quorvex
