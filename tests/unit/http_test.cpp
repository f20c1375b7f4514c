// The HTTP client against a scripted server on the loopback interface: the
// exact request it sends, and how it reads hand-written responses.
#include "app/http.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/error_of.h"
#include "support/http_servers.h"
#include "util/error.h"

namespace quorvex {
namespace {

// The message of the error `action` throws, or a marker when it throws none.
using test::errorOf;

// The result keeps the low 28 bits, which are the last seven digits: "123456789" gives 0x3456789,
// and "10000000" gives 0 as its one set bit is dropped. No digits at all give 0 too.
TEST(HttpParseHex, Values) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0},
        {"0", 0},
        {"5", 5},
        {"ff", 255},
        {"FF", 255},
        {"1a2B", 0x1a2b},
        {"0FFFFFFF", 0x0FFFFFFF},
        {"10000000", 0},  // 2^28 loses its high bit
        {"123456789", 0x3456789},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(HTTP::parseHex(text), value) << text;
}

// The message names the first character that is no hex digit: "0x10" gets past the 0 and stops at
// the x. Spaces aren't trimmed, and a chunk extension after a semicolon is an error.
TEST(HttpParseHex, RejectsEveryOtherCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"5;ext=1", "Digito invalido (;)"}, {" 5", "Digito invalido ( )"},   {"5 ", "Digito invalido ( )"},
        {"g", "Digito invalido (g)"},       {"0x10", "Digito invalido (x)"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(errorOf([&] { HTTP::parseHex(text); }), message) << text;
}

// The scheme may be missing and its letter case is ignored, while the host keeps the case it was
// written in. The fragment is cut off before the path is looked for, so "host#x/y" has the path
// "/" and not "/y". A colon behind the first slash belongs to the path and starts no port.
TEST(HttpUrl, Parts) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"http://example.org/version.patch", "example.org", 80, "/version.patch"},
        {"HTTP://Example.org:8080/a/b?c=d#part", "Example.org", 8080, "/a/b?c=d"},
        {"hTtP://host:81", "host", 81, "/"},
        {"example.org", "example.org", 80, "/"},
        {"host#x/y", "host", 80, "/"},
        {"http://host:65535/x:y", "host", 65535, "/x:y"},
    };
    for (const Case& c : cases) {
        HttpTarget target = HTTP::parseUrl(c.url);
        EXPECT_EQ(target.host, c.host) << c.url;
        EXPECT_EQ(target.port, c.port) << c.url;
        EXPECT_EQ(target.path, c.path) << c.url;
    }
}

// The port must be plain digits that fit 16 bits: 65536 is one too many, and "+80" is refused
// though common number parsers take it. Spaces and line ends are errors because the path goes into
// the request as it stands; a CR LF in it would end the request line and begin a header of its
// own.
TEST(HttpUrl, Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/", "http:// expected"},
        {"ftp://example.org/", "http:// expected"},
        {"httpx://example.org/", "http:// expected"},
        {"http://host:abc/", "Invalid port 'abc'"},
        {"http://host:65536/", "Invalid port '65536'"},
        {"http://host:/", "Invalid port ''"},
        {"http://host:+80/", "Invalid port '+80'"},
        {"http:///path", "No host name in URL 'http:///path'"},
        {"http://host/a b", "Invalid character (code 32) in URL"},
        {"http://host/a\r\nX-Injected: 1", "Invalid character (code 13) in URL"},
    };
    for (const auto& [url, message] : cases) EXPECT_EQ(errorOf([&] { HTTP::parseUrl(url); }), message) << url;
}

// Port 80 is the default for HTTP and is left out of the Host header; another port has to be named
// there.
TEST(HttpRequest, HostCarriesThePortUnless80) {
    EXPECT_EQ(HTTP::requestFor({"example.org", 8080, "/version.patch"}),
              "GET /version.patch HTTP/1.1\r\nHost: example.org:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(HTTP::requestFor({"example.org", 80, "/"}),
              "GET / HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\n\r\n");
}

TEST(HttpDownload, SendsExactlyTheRequest) {
    test::RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The query is sent and the fragment isn't. The server listens on a port of its own, which
    // therefore shows up in the Host header.
    EXPECT_EQ(HTTP::fetch(server.url("/dir/file.patch?x=1#fragment")), "ok");
    EXPECT_EQ(server.requests(),
              std::vector<std::string>{"GET /dir/file.patch?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n"});
}

// Port 80 needs the right to bind it; where that is missing the request for
// port 80 is covered by HttpRequest.HostCarriesThePortUnless80 alone.
TEST(HttpDownload, HostWithoutPortOn80) {
    // Held by pointer so that a failure to bind can be caught here and turned into a skip, while a
    // server that did start lives on past the try block.
    std::unique_ptr<test::RawHttpServer> server;
    try {
        server = std::make_unique<test::RawHttpServer>("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 80);
    } catch (const std::exception& error) {
        GTEST_SKIP() << error.what();
    }
    EXPECT_EQ(HTTP::fetch("http://127.0.0.1/version.patch"), "ok");
    EXPECT_EQ(server->requests(),
              std::vector<std::string>{"GET /version.patch HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"});
}

TEST(HttpDownload, WritesTheDownloadLine) {
    test::RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    std::string url = server.url("/version.patch");
    // The capture has to begin before the download and ends where the text is fetched. The line is
    // written to standard output, apart from the body, which is returned.
    testing::internal::CaptureStdout();
    std::string body = HTTP::download(url);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Downloading... '" + url + "'\n");
    EXPECT_EQ(body, "hello");
}

// Shared by the tests below. In the error cases `body` holds the expected message instead of a
// response body.
struct ResponseCase {
    const char* name;
    std::string response;
    std::string body;
};

TEST(HttpResponse, Bodies) {
    const std::string long1500(1500, 'x');
    std::string big;
    // 2000 bytes are 7d0 in hex, the size given for the first chunk below. The repeating alphabet
    // shows up lost or swapped pieces that a run of one letter would hide.
    for (int i = 0; i < 2000; ++i) big += static_cast<char>('a' + i % 26);
    const std::string tenBytes = "0123456789";
    // The cases fix which framing wins. Chunked goes before a length, but just when the value is
    // written in lower case. Of several lengths the last one counts, and a length of 0 is treated
    // like none, so the body runs to the close. Header names are compared without regard to case.
    // A first line that doesn't start with HTTP/1.1 isn't checked for its status, which is why the
    // HTTP/1.0 404 still returns its body.
    const ResponseCase cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"to the close, 1500 bytes", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + long1500, long1500},
        {"no headers at all", "HTTP/1.1 200 OK\r\n\r\nbody", "body"},
        {"HTTP/1.0 status not examined", "HTTP/1.0 404 Not Found\r\n\r\nabc", "abc"},
        {"unknown status line", "ICY 200 OK\r\nContent-Length: 2\r\n\r\nhi", "hi"},
        {"chunked, name in capitals", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "hello"},
        {"Chunked with a capital is not chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n"},
        {"chunks across reads, sizes in both cases",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big + "\r\nA\r\n" + tenBytes +
             "\r\n0\r\n\r\n",
         big + tenBytes},
        {"chunked with LF line ends", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n", "hello"},
        {"CR line ends", "HTTP/1.1 200 OK\rContent-Length: 2\r\rhi", "hi"},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"a later length replaces a smaller one",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"a later length replaces a larger one",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello", "hel"},
        {"names trimmed and folded, values trimmed", "HTTP/1.1 200 OK\r\n  content-LENGTH  :   3  \r\n\r\nhello",
         "hel"},
        {"lines without a colon skipped", "HTTP/1.1 200 OK\r\nnot a header\r\nContent-Length: 2\r\n\r\nhello", "he"},
        {"a zero length reads to the close", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nxyz", "xyz"},
        {"status digits after several spaces", "HTTP/1.1    204 No Content\r\n\r\n", ""},
    };
    for (const ResponseCase& c : cases) {
        test::RawHttpServer server(c.response);
        EXPECT_EQ(HTTP::fetch(server.url("/")), c.body) << c.name;
    }
}

// The body limit is 16777216 bytes, 2^24, and is tested against the announced size before the data
// is read. A chunk of FFFFFF, 16777215 bytes, is allowed and fails later because the connection
// closes after 3 bytes; 1000001 is 16777217 and is refused at once. The long status line has 2013
// characters, under the 8192 allowed for a line but over the 1024 allowed for a status line.
TEST(HttpResponse, Errors) {
    const ResponseCase cases[] = {
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", "ERROR: HTTP/1.1 404 Not Found"},
        {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n", "ERROR: HTTP/1.1 500 Internal Server Error"},
        {"status class 1", "HTTP/1.1 100 Continue\r\n\r\n", "Unexpected HTTP status: HTTP/1.1 100 Continue"},
        {"status class 6", "HTTP/1.1 600 Odd\r\n\r\n", "Unexpected HTTP status: HTTP/1.1 600 Odd"},
        {"status too large", "HTTP/1.1 99999999999999999999999 Odd\r\n\r\n",
         "Unexpected HTTP status: HTTP/1.1 99999999999999999999999 Odd"},
        {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n",
         "Digito invalido (;)"},
        {"invalid length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nhello", "Invalid Content-Length '12abc'"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello", "Invalid Content-Length '-1'"},
        {"length too large for 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
         "Invalid Content-Length '18446744073709551616'"},
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "The connection closed after 3 of 10 body bytes"},
        {"huge length, few bytes", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nabc",
         "The response body is larger than 16777216 bytes"},
        {"length above the body limit", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\nabc",
         "The response body is larger than 16777216 bytes"},
        {"4 GiB length", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nabc",
         "The response body is larger than 16777216 bytes"},
        {"huge chunk, few bytes", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFF\r\nabc",
         "The connection closed after 3 of 16777215 body bytes"},
        {"chunk above the body limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\nabc",
         "The response body is larger than 16777216 bytes"},
        {"nothing at all", "", "The server closed the connection without a response"},
        {"header line without end", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'),
         "HTTP line longer than 8192 bytes"},
        {"status line too long", "HTTP/1.1 200 " + std::string(2000, 'O') + "\r\n\r\n",
         "HTTP status line longer than 1024 bytes"},
    };
    for (const ResponseCase& c : cases) {
        test::RawHttpServer server(c.response);
        EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/")); }), c.body) << c.name;
    }
}

// The limit itself is still allowed: 10 bytes pass with a limit of 10 and 11 fail, in whichever
// way the body is framed. Chunks are added up: 4 + 4 = 8 fits, and the third chunk would make it
// 12.
TEST(HttpResponse, BodiesUpToTheLimit) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::pair<ResponseCase, uint64_t> cases[] = {
        {{"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "0123456789"}, 10},
        {{"length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a", ""}, 10},
        {{"to the close at the limit", "HTTP/1.1 200 OK\r\n\r\n0123456789", "0123456789"}, 10},
        {{"to the close past the limit", "HTTP/1.1 200 OK\r\n\r\n0123456789a", ""}, 10},
        {{"chunks at the limit", chunked + "4\r\nabcd\r\n6\r\nefghij\r\n0\r\n\r\n", "abcdefghij"}, 10},
        {{"chunks adding up past the limit", chunked + "4\r\nabcd\r\n4\r\nefgh\r\n4\r\nijkl\r\n0\r\n\r\n", ""}, 10},
    };
    for (const auto& [c, bodyLimit] : cases) {
        const uint64_t limit = bodyLimit;
        test::RawHttpServer server(c.response);
        // An empty body in the table marks a case that must fail. For the others the expected text
        // is the marker errorOf gives when nothing was thrown.
        const std::string expected = c.body.empty() ? strprintf("The response body is larger than %llu bytes",
                                                                static_cast<unsigned long long>(limit))
                                                    : "(no error)";
        EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/"), limit); }), expected) << c.name;
    }
}

// Servers whose bodies never end: the download stops at its limit however
// the body is framed.
TEST(HttpResponse, EndlessBodiesStopAtTheLimit) {
    const std::pair<test::EndlessBody, const char*> cases[] = {
        {test::EndlessBody::ToTheClose, "to the close"},
        {test::EndlessBody::HugeLength, "4 GiB length"},
        {test::EndlessBody::EndlessChunks, "endless chunks"},
    };
    for (const auto& [kind, name] : cases) {
        test::EndlessHttpServer server(kind);
        // Here a missing limit would show as a test that doesn't end. The limit of 1 << 20 is the
        // 1048576 in the message.
        EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/"), 1 << 20); }),
                  "The response body is larger than 1048576 bytes")
            << name;
    }
}

// A 301 is reported as an error like a 404. The second server exists to show that nothing asked it
// for the new address.
TEST(HttpResponse, RedirectionIsNotFollowed) {
    test::RawHttpServer target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    test::RawHttpServer server("HTTP/1.1 301 Moved Permanently\r\nLocation: " + target.url("/moved") +
                               "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/")); }), "ERROR: HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(target.requests().empty());
}

// A Content-Length body ends the download without waiting for the server to
// close; a failed download closes its socket as well.
TEST(HttpDownload, ClosesItsSocketOnReturnAndOnError) {
    {
        // The server leaves the connection open, so fetch can return here just because it counts
        // the 5 bytes. The wait that follows then ends when the client's socket is closed.
        test::RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false);
        EXPECT_EQ(HTTP::fetch(server.url("/")), "hello");
        server.waitForClientClose();
    }
    {
        test::RawHttpServer server("HTTP/1.1 404 Not Found\r\n\r\n", false);
        EXPECT_EQ(errorOf([&] { HTTP::fetch(server.url("/")); }), "ERROR: HTTP/1.1 404 Not Found");
        server.waitForClientClose();
    }
}

// Nothing listens on the port, so the loopback interface refuses the connection at once and the
// system's reason ends the message.
TEST(HttpDownload, ConnectionRefused) {
    uint16_t port = test::unusedPort();
    EXPECT_EQ(errorOf([&] { HTTP::fetch("http://127.0.0.1:" + std::to_string(port) + "/"); }),
              "Can't connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused");
}

TEST(HttpDownload, UnresolvableHost) {
    std::string message = errorOf([] { HTTP::fetch("http://quorvex-test.invalid/version.patch"); });
    // The names under .invalid are reserved and don't resolve. The reason after the colon comes
    // from the host's resolver and differs between systems, so the test compares just the
    // beginning.
    EXPECT_EQ(message.rfind("Can't resolve host 'quorvex-test.invalid': ", 0), 0u) << message;
}

TEST(HttpDownload, RejectsOtherSchemesBeforeConnecting) {
    // The scheme is checked while the URL is parsed, so the error is about the scheme and not
    // about a failed connection to port 80 or 443.
    EXPECT_EQ(errorOf([] { HTTP::download("https://127.0.0.1/"); }), "http:// expected");
}

}  // namespace
}  // namespace quorvex
