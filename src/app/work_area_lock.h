// One run at a time in a program folder. A run claims the work area "temp"
// (an exclusive lock on its file ".lock") before it opens an image and keeps
// it to its end: the patch run, the single-job options and the window's
// run alike. A second run, from another process, is refused at once and
// changes nothing. The host drops the lock when a process ends, however it
// ends, so a killed run never blocks the next one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quorvex {

// The work area "temp" of the working directory, made absolute (for the
// messages that name it).
std::filesystem::path workAreaFolder();

// The lock file inside the work area.
inline constexpr const char* kWorkAreaLockName = ".lock";

// The work area "temp" of the working directory, claimed for as long as the
// result is kept. Claims nest within one process: a run inside a claimed
// command line shares the claim. Another process's claim fails with
// workAreaBusyMessage; a work area that can't be written fails with
// workAreaUnwritableMessage. "temp" itself is made when it is missing.
std::shared_ptr<void> claimWorkArea();

// "Ya hay otro parcheo en marcha con la carpeta de trabajo '<folder>': ..."
std::string workAreaBusyMessage(const std::string& folder);
// "No se puede escribir en la carpeta '<folder>': <reason>", for the work
// area and the logs alike.
std::string folderUnwritableMessage(const std::string& folder, const std::string& reason);

}  // namespace quorvex
