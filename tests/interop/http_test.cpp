// The HTTP client against real servers on the loopback interface, written
// by others: python3's http.server (Content-Length bodies, error statuses)
// and node.js (chunked transfer coding).
#include "app/http.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include "support/error_of.h"
#include "support/http_peers.h"
#include "support/http_servers.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace quorvex {
namespace {

using test::binaryBody;
using test::errorOf;

// The pattern of the tests here: a temporary directory is the site, and a server process of its
// own serves it on a port it reports. `site` is declared before `server`, so the process goes away
// before its files do.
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
    // Limits the answer to stream sockets, the kind HTTP needs.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", "80", &hints, &found) != 0) GTEST_SKIP() << "localhost does not resolve here";
    // Only the success of the lookup matters; the client resolves the name again by itself.
    freeaddrinfo(found);
    test::TempDir site;
    test::writeFile(site / "version.patch", "hello");
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    // The address is put together by hand so that it holds the name. Where ::1 comes first, the
    // fetch succeeds only if the client tries the next address after a failed one.
    EXPECT_EQ(HTTP::fetch("http://localhost:" + std::to_string(server.port()) + "/version.patch"), "hello");
}

TEST(HttpPython, LargeBinaryBody) {
    test::TempDir site;
    std::string body = binaryBody(300000);
    test::writeFile(site / "data.bin", body);
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    // Strings compare by length and by each byte, so zero bytes in the body count too.
    EXPECT_EQ(HTTP::fetch(server.url("/data.bin")), body);
}

TEST(HttpPython, NotFoundGivesTheWholeStatusLine) {
    test::TempDir site;
    // The site is left empty, so the server has nothing to give and answers 404.
    test::ServerProcess server(test::pythonFileServer(site.path().string()));
    EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/version.patch")); }), "ERROR: HTTP/1.1 404 File not found");
}

TEST(HttpNode, ChunkedBodyEqualsTheContentLengthOne) {
    test::TempDir site;
    test::writeFile(site / "body", "hello");
    test::ServerProcess server(test::nodeChunkedServer((site / "body").string()));
    // The same five bytes as from the python server: the chunk sizes and line ends around them
    // must not reach the caller.
    EXPECT_EQ(HTTP::fetch(server.url("/version.patch")), "hello");
}

TEST(HttpNode, ManyChunks) {
    // Pairs of body size and chunk size. 3000 bytes by 1 make 3000 chunks; 100000 by 4097 make 24
    // full chunks and a last one of 1672 bytes.
    const std::pair<size_t, size_t> cases[] = {{3000, 1}, {100000, 1000}, {100000, 4097}, {100000, 0}};
    for (const auto& [size, chunk] : cases) {
        test::TempDir site;
        std::string body = binaryBody(size);
        test::writeFile(site / "body", body);
        test::ServerProcess server(test::nodeChunkedServer((site / "body").string(), chunk));
        EXPECT_EQ(HTTP::fetch(server.url("/")), body) << size << " bytes in chunks of " << chunk;
    }
}

}  // namespace
}  // namespace quorvex
