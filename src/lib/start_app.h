// The windowed start of quib: the fixed configuration built on a thread with an 8 MiB stack,
// then the window with the set-up step and the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/host/app_config.h"

namespace quib::app {

inline constexpr std::string_view kStartFailed = "no se pudo arrancar Quib";
inline constexpr std::string_view kNoBigStackThread = "unable to create thread with 8MiB stack";
inline constexpr std::size_t kConfigStackBytes = 8u << 20;
inline constexpr int kStartFailedExitCode = 101;

// Builds and runs the desktop application. Returns 101 when the application cannot be built
// (no display; "no se pudo arrancar Quib: …" on standard error). Otherwise the process ends when
// the window closes, with 0, or with 1 when the set-up failed, without waiting for the commands
// still running (Application::quit_now).
int start_app();

}  // namespace quib::app
