#include "app/http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ui.h"
#include "app/web_settings.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

namespace {

// A response comes from outside the program. Lines are bounded so that a
// server that never ends a line cannot fill the memory; the status line is
// bounded further because the regular-expression search recurses once per
// character it matches.
constexpr size_t kMaxLineLength = 8192;
constexpr size_t kMaxStatusLineLength = 1024;

// A connected socket as a stream that reads and writes in order; it cannot
// seek and has no size.
class SocketStream : public Stream {
public:
    explicit SocketStream(platform::Socket& socket) : socket_(socket) {}

    size_t read(void* buffer, size_t count) override {
        size_t got = socket_.receive(buffer, count);
        if (got == 0) ended_ = true;
        received_ += got;
        return got;
    }
    size_t write(const void* buffer, size_t count) override { return socket_.send(buffer, count); }
    uint64_t seek(int64_t, SeekOrigin) override { throw Error("A socket stream cannot seek"); }
    uint64_t position() override { return received_; }
    uint64_t size() override { throw Error("A socket stream has no size"); }
    bool eof() override { return ended_; }
    bool isOpen() const override { return socket_.isOpen(); }
    void close() override { socket_.close(); }

private:
    platform::Socket& socket_;
    uint64_t received_ = 0;
    bool ended_ = false;
};

// Reads a response forwards through a small buffer: lines, then the body.
// The body grows only as bytes arrive, so a huge announced length costs
// nothing until the server really sends that much.
class ResponseReader {
public:
    ResponseReader(Stream& stream, uint64_t bodyLimit) : stream_(stream), bodyLimit_(bodyLimit) {}

    // The next line without its end (CR, LF or CR LF, a CR LF being one line
    // end). False at the end of the stream when no byte is left at all.
    bool readLine(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (begin_ == end_ && !fill()) return any;
            char c = buffer_[begin_++];
            any = true;
            if (c == '\n') return true;
            if (c == '\r') {
                if ((begin_ < end_ || fill()) && buffer_[begin_] == '\n') ++begin_;
                return true;
            }
            if (line.size() >= kMaxLineLength)
                throw Error(strprintf("HTTP line longer than %zu bytes", kMaxLineLength));
            line.push_back(c);
        }
    }

    void appendExact(std::string& body, uint64_t count) {
        // Refused before a byte is read: a huge announced length must not
        // be read into memory.
        if (count > bodyLimit_ - std::min<uint64_t>(body.size(), bodyLimit_)) throw tooLarge();
        uint64_t done = 0;
        while (done < count) {
            if (begin_ == end_ && !fill())
                throw Error(strprintf("The connection closed after %llu of %llu body bytes",
                                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(count)));
            size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - begin_, count - done));
            body.append(buffer_.data() + begin_, take);
            begin_ += take;
            done += take;
        }
    }

    void appendToEnd(std::string& body) {
        while (begin_ < end_ || fill()) {
            if (end_ - begin_ > bodyLimit_ - std::min<uint64_t>(body.size(), bodyLimit_)) throw tooLarge();
            body.append(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
        }
    }

private:
    Error tooLarge() const {
        return Error(
            strprintf("The response body is larger than %llu bytes", static_cast<unsigned long long>(bodyLimit_)));
    }

    // Refills the empty buffer; false at the end of the stream.
    bool fill() {
        if (ended_) return false;
        size_t got = stream_.read(buffer_.data(), buffer_.size());
        if (got == 0) {
            ended_ = true;
            return false;
        }
        begin_ = 0;
        end_ = got;
        return true;
    }

    Stream& stream_;
    const uint64_t bodyLimit_;
    // Blocks of up to 1024 bytes, as the server's packets come.
    std::array<char, 1024> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const std::string& text, const char* lower) {
    size_t i = 0;
    for (; i < text.size() && lower[i]; ++i)
        if (lowerAscii(text[i]) != lower[i]) return false;
    return i == text.size() && !lower[i];
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An unsigned decimal number of the whole text (no sign, no spaces), or
// nothing when it is not one or does not fit.
template <typename Number>
bool parseUnsigned(const std::string& text, Number& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

void writeAll(std::FILE* file, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

// The end of the program and the version-check threads meet here.
//
// A check runs on a detached thread, so the program may end (main returns and
// the static objects are destroyed) while a check still waits on a silent
// server; nothing waits for the network. To stay sound, a check thread
// touches process-wide state (standard output and error, FS.patch, the ui
// implementation) only while it holds `mutex` and has found `closing` unset.
// The exit sets `closing` under the same mutex, so it waits at most for a
// check that is printing or showing its question box, and a check that
// wakes up after it only returns. The gate is shared by its holder and by
// every check thread, so it lives until the last of them lets go.
struct ExitGate {
    std::mutex mutex;
    bool closing = false;
};

// Created on first use, which comes after the objects a check touches: FS
// and the ui state are initialised before main, and the web settings are
// read before the gate is first asked for. Static objects are destroyed in
// the reverse order, so the holder closes the gate before any of them goes.
struct ExitGateHolder {
    std::shared_ptr<ExitGate> gate = std::make_shared<ExitGate>();
    ~ExitGateHolder() {
        std::lock_guard<std::mutex> hold(gate->mutex);
        gate->closing = true;
    }
};

std::shared_ptr<ExitGate> exitGate() {
    static ExitGateHolder holder;
    return holder.gate;
}

int checkVersion(void* owner, const std::string& versionUrl, const std::string& projectPage, uint64_t bodyLimit,
                 const std::shared_ptr<ExitGate>& gate) {
    std::unique_lock<std::mutex> hold(gate->mutex);
    if (gate->closing) return 0;
    try {
        writeAll(stdout, "Comprobando última versión en internet...\n");
        writeAll(stdout, HTTP::downloadLine(versionUrl));
        hold.unlock();
        std::string online = HTTP::fetch(versionUrl, bodyLimit);  // may block for as long as the server likes
        hold.lock();
        if (gate->closing) return 0;

        std::vector<uint8_t> version = FS::readPatch("version.patch");
        std::string current(version.begin(), version.end());
        writeAll(stdout, "Actual: " + current + " | Online: " + online + "\n");
        // Byte for byte: a trailing line break is a difference too.
        if (current == online) {
            writeAll(stdout, "Última versión\n");
            return 0;
        }
        writeAll(stdout, "New version\n");
        UiMessage question;
        question.text = "Hay disponible una nueva versión de la traducción:\n\nEsta versión: " + current +
                        "\nNueva versión: " + online + "\n\n¿Ir a la página web a descargarla?";
        question.caption = "Nueva versión " + online;
        question.buttons = UiButtons::YesNo;
        question.icon = UiIcon::Warning;
        question.owner = owner;
        if (ui().ask(question) == UiAnswer::Yes) ui().openWebPage(projectPage);
    } catch (const std::exception& error) {
        if (!hold.owns_lock()) hold.lock();
        if (!gate->closing) writeAll(stderr, std::string("Error: ") + error.what() + "\n");
    } catch (...) {
        if (!hold.owns_lock()) hold.lock();
        if (!gate->closing) writeAll(stderr, "Error: unknown failure\n");
    }
    return 0;
}

}  // namespace

TcpSocketTimeout::TcpSocketTimeout(const platform::SocketAddress& address) : platform::Socket(address.family) {
    connect(address);
}

uint32_t HTTP::parseHex(const std::string& text) {
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            throw Error(std::string("Digito invalido (") + c + ")");
        value = ((value << 4) | digit) & 0x0FFFFFFFu;
    }
    return value;
}

HttpTarget HTTP::parseUrl(const std::string& url) {
    std::string rest = url;
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        if (!equalsIgnoringCase(rest.substr(0, scheme), "http")) throw Error("http:// expected");
        rest.erase(0, scheme + 3);
    }
    size_t fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    // Host and path go into the request as they are: a space or a control
    // character (a line break above all) would change the request itself.
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            throw Error(strprintf("Invalid character (code %d) in URL", static_cast<unsigned char>(c)));

    HttpTarget target;
    size_t slash = rest.find('/');
    std::string hostPart = rest.substr(0, slash);
    if (slash != std::string::npos) target.path = rest.substr(slash);
    size_t colon = hostPart.find(':');
    target.host = hostPart.substr(0, colon);
    if (colon != std::string::npos) {
        std::string port = hostPart.substr(colon + 1);
        if (!parseUnsigned(port, target.port)) throw Error(strprintf("Invalid port '%s'", port.c_str()));
    }
    if (target.host.empty()) throw Error(strprintf("No host name in URL '%s'", url.c_str()));
    return target;
}

std::string HTTP::requestFor(const HttpTarget& target) {
    std::string host = target.host;
    if (target.port != 80) host += ":" + std::to_string(target.port);
    return "GET " + target.path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

std::string HTTP::readResponse(Stream& stream) { return readResponse(stream, webSettings().responseBodyLimit); }

std::string HTTP::readResponse(Stream& stream, uint64_t bodyLimit) {
    ResponseReader in(stream, bodyLimit);
    std::string status;
    if (!in.readLine(status)) throw Error("The server closed the connection without a response");
    if (status.size() > kMaxStatusLineLength)
        throw Error(strprintf("HTTP status line longer than %zu bytes", kMaxStatusLineLength));
    // Its "." matches any character. A status line that does not match
    // (HTTP/1.0, for one) is not examined further.
    static const std::regex statusPattern("HTTP/1.1[ ]+([0-9]+)");
    std::smatch match;
    if (std::regex_search(status, match, statusPattern)) {
        uint64_t code = 0;
        if (!parseUnsigned(match[1].str(), code)) code = 0;  // too many digits: not a known class
        switch (code / 100) {
            case 2:
                break;
            case 3:  // redirections are not followed
            case 4:
            case 5:
                throw Error("ERROR: " + status);
            default:
                throw Error("Unexpected HTTP status: " + status);
        }
    }

    bool chunked = false;
    uint64_t contentLength = 0;
    std::string line;
    while (in.readLine(line) && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = trimmed(line.substr(0, colon));
        for (char& c : name) c = lowerAscii(c);
        std::string value = trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding" && value == "chunked") chunked = true;
        if (name == "content-length" && !parseUnsigned(value, contentLength))
            throw Error(strprintf("Invalid Content-Length '%s'", value.c_str()));
    }

    std::string body;
    if (chunked) {
        // Size lines of 0 are skipped, among them the empty line after each
        // chunk's data and the last chunk: the body ends only when the
        // server closes the connection. A chunk's data starts right after
        // the end of its size line.
        while (in.readLine(line)) {
            uint32_t size = parseHex(line);
            if (size != 0) in.appendExact(body, size);
        }
    } else if (contentLength != 0) {
        in.appendExact(body, contentLength);
    } else {
        in.appendToEnd(body);
    }
    return body;
}

std::string HTTP::downloadLine(const std::string& url) { return "Downloading... '" + url + "'\n"; }

std::string HTTP::download(const std::string& url) {
    writeAll(stdout, downloadLine(url));
    return fetch(url);
}

std::string HTTP::fetch(const std::string& url) { return fetch(url, webSettings().responseBodyLimit); }

std::string HTTP::fetch(const std::string& url, uint64_t bodyLimit) {
    HttpTarget target = parseUrl(url);
    // A name may stand for several addresses (localhost: ::1 and 127.0.0.1);
    // the first that takes the connection serves.
    std::unique_ptr<TcpSocketTimeout> socket;
    std::string refusal;
    for (const platform::SocketAddress& address : platform::resolveTcp(target.host, target.port)) {
        try {
            socket = std::make_unique<TcpSocketTimeout>(address);
            break;
        } catch (const Error& error) {
            refusal = error.what();
        }
    }
    if (!socket) throw Error(refusal);
    SocketStream stream(*socket);
    stream.writeText(requestFor(target));
    return readResponse(stream, bodyLimit);
}  // the socket closes here, on return and on error alike

void CheckVersion::start() {
    // The settings first: their static object must outlive the exit gate.
    const WebSettings& settings = webSettings();
    std::string versionUrl = settings.versionUrl;
    std::string projectPage = settings.projectPage;
    const uint64_t bodyLimit = settings.responseBodyLimit;
    std::shared_ptr<ExitGate> gate = exitGate();
    void* owner = owner_;
    try {
        std::thread([owner, versionUrl, projectPage, bodyLimit, gate] {
            checkVersion(owner, versionUrl, projectPage, bodyLimit, gate);
        }).detach();
    } catch (const std::system_error& error) {
        writeAll(stderr, std::string("Error: ") + error.what() + "\n");
    }
}

int CheckVersion::run() {
    const WebSettings& settings = webSettings();
    std::string versionUrl = settings.versionUrl;
    std::string projectPage = settings.projectPage;
    return checkVersion(owner_, versionUrl, projectPage, settings.responseBodyLimit, exitGate());
}

}  // namespace quorvex
