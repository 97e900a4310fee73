// The desktop window: a GTK window holding a WebKitGTK view that shows the embedded web
// interface and connects the page's host object to the application.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/host/app_config.h"
#include "lib/host/host_api.h"

namespace quib::host::webkit {

// Initialises GTK on its display. The reason when no display can be opened.
std::optional<std::string> open_display();

// Runs the desktop window until it is closed and returns the process exit code (0 after a
// normal close). Creates the window from `config` (its title, size and minimum size) showing
// the embedded interface file `config.window_url`, and routes the page's invocations to `app`
// and the events `app` sends to the page. `setup` runs once on the GTK thread when the main
// loop is ready; if it returns an error text, "Failed to setup app: <text>" is printed to
// standard error and run_window returns 1 without showing the window. Call it from the main
// thread only, after open_display() succeeded, at most once per process.
int run_window(app::AppHandle& app, const app::AppConfig& config,
               std::function<std::optional<std::string>()> setup);

}  // namespace quib::host::webkit
