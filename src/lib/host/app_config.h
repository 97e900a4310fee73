// The application's fixed configuration: what the window is built from.
#pragma once

#include <string>

namespace quib::app {

struct AppConfig {
  std::string product_name = "Quib";
  std::string version = "1.22.9";
  std::string identifier = "app.quib.desktop";
  std::string description = "Quib: orden y espacio en todos tus dispositivos";
  std::string window_label = "main";
  std::string window_title = "Quib";
  // The interface file the window opens first.
  std::string window_url = "index.html";
  int width = 1200, height = 780, min_width = 960, min_height = 640;
};

}  // namespace quib::app
