// quorvex-tool http-get: the program's own HTTP client from the command line.
#include "app/http.h"
#include "command.h"

namespace quorvex::tool {

namespace {

int httpGet(const Args& args) {
    if (args.size() != 1) throw UsageError();
    // Standard output carries the body alone, so the download line is left out.
    std::string body = HTTP::fetch(args[0]);
    writeStdout(body.data(), body.size());
    return 0;
}

}  // namespace

static ToolCommand httpGetCommand(
    "http-get", "  quorvex-tool http-get URL                        a response body to standard output", httpGet);

}  // namespace quorvex::tool
