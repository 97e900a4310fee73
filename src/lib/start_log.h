// quib.exe's start log in the data folder: why a start showed the browser instead of its own
// window, for whoever asks later (standard error goes nowhere when the program is started from
// Explorer, and that start is no failure worth a box).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace quib::app {

// %APPDATA%\app.quib.desktop\quib.log
inline constexpr std::string_view kStartLogName = "quib.log";
// A log grown past this is started anew: it keeps the recent starts, never the whole history.
inline constexpr std::uint64_t kStartLogMaxBytes = 64 * 1024;

// Appends "<UTC time, RFC 3339> <line>" and a CR LF to quib.log in `data_folder` (which must
// exist), creating the file; a log already past kStartLogMaxBytes is emptied first. The line
// holds no secret (the loopback host's token never goes there). Fails with the file's error.
OsResult<void> append_start_log(std::string_view data_folder, std::string_view line);

}  // namespace quib::app
