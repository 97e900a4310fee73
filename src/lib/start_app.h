// The windowed start of quib: the fixed configuration built on a thread with an 8 MiB stack,
// then the window with the set-up step and the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::app {

inline constexpr std::string_view kStartFailed = "no se pudo arrancar Quib";
inline constexpr std::string_view kNoBigStackThread = "unable to create thread with 8MiB stack";
inline constexpr std::size_t kConfigStackBytes = 8u << 20;
inline constexpr int kStartFailedExitCode = 101;

// The application's fixed configuration.
struct AppConfig {
  std::string product_name = "Quib";
  std::string version = "1.22.9";
  std::string identifier = "app.quib.desktop";
  std::string description = "Quib: orden y espacio en todos tus dispositivos";
  std::string window_label = "main";
  std::string window_title = "Quib";
  std::string window_url = "index.html";
  int width = 1200, height = 780, min_width = 960, min_height = 640;
};

// Builds and runs the desktop application; returns the exit code when the window closes, 1
// when the set-up failed or no window can be shown, 101 when the application cannot be built.
int start_app();

}  // namespace quib::app
