// The desktop window: a GTK window holding a WebKitGTK view that shows the embedded web
// interface and connects the page's host object to the application.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/host/host_api.h"

namespace quib::host::webkit {

// Runs the desktop window until it is closed and returns the process exit code (0 after a
// normal close). Initialises GTK, creates the window "Quib" (1200 × 780, at least 960 × 640)
// showing the embedded interface, and routes the page's invocations to `app` and the events
// `app` sends to the page. `setup` runs once on the GTK thread when the main loop is ready;
// if it returns an error text, "Failed to setup app: <text>" is printed to standard error
// and run_window returns 1 without showing the window. Returns 1 as well when no display can
// be opened. Call it from the main thread only, at most once per process.
int run_window(app::AppHandle& app, std::function<std::optional<std::string>()> setup);

}  // namespace quib::host::webkit
