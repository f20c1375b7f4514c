// The web addresses of the system, kept in one place. They are settings of
// the program rather than of the user: tests point them at a local server.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex {

struct WebSettings {
    // The project's web page: offered by the version check, opened by the
    // main window, named in the missing movie pack messages.
    std::string projectPage = "http://quorvex.example.org/";
    // The project's download tracker, named in the missing movie pack messages.
    std::string downloadTracker = "http://quorvex.example.org/descargas/";
    // The translation group's web site (a hotspot of the main window).
    std::string groupSite = "http://traducciones.example.org/";
    // Where the version check reads the current version text.
    std::string versionUrl = "http://quorvex.example.org/version.patch";
    // The largest response body a download takes; a server sending more is
    // refused. Far more than a version text or any download needs.
    uint64_t responseBodyLimit = 16 * 1024 * 1024;
};

// Process-wide; change before the threads that read it start.
WebSettings& webSettings();

}  // namespace quorvex
