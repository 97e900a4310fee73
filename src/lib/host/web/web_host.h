// The loopback host of quib-web: the interface's bridge over HTTP on 127.0.0.1, guarded by a
// random token and by Host and Origin checks, served by the loopback server (its limits on
// sizes, times and connections are in loopback_server.h).
//
// Endpoints (every request whose Host is not 127.0.0.1:<port>, or whose Origin is present and
// not http://127.0.0.1:<port>, gets 403):
//   POST /ipc/invoke   header X-Quib-Token; body {"cmd": "...", "args": {...}}. 200 with
//                      {"ok": <reply>} or {"err": "<error text>"}, written when the command
//                      answers; 400 for a body that is not exactly one JSON object with the
//                      text "cmd" (a NUL byte, trailing bytes, nesting deeper than the parser
//                      allows, "cmd" or "args" given twice: nothing runs). The host answers
//                      "plugin:event|listen" (a new subscription id), "plugin:event|unlisten"
//                      (null), "plugin:dialog|open" and "plugin:dialog|save" itself: with a
//                      native dialog (quib.exe), shown on a thread of its own, one at a time,
//                      and answered with the chosen path (a list of them for a multiple open)
//                      or null when cancelled; without one (quib-web, a test tool), with the
//                      next queued dialog answer, null when none is queued.
//   GET /ipc/events    header X-Quib-Token; a text/event-stream of "event: <name>\ndata:
//                      <payload>\n\n" blocks, with a ": keep-alive" comment after 15 s
//                      without one.
//   POST /test/dialog  only without a native dialog (404 with one).
//                      Header X-Quib-Token; queues dialog answers: the body {"answers": [a, …]}
//                      queues each element in order, any other JSON value is queued as one
//                      answer (a path text, a list of paths, or null for a cancelled dialog).
//   GET anything else  the embedded interface file of that path, without the token, with the
//                      content security policy.
// /ipc/ and /test/ requests without the right token get 403 and run nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "lib/application.h"
#include "lib/host/web/loopback_server.h"
#include "platform/file_dialogs.h"

namespace quib::host::web {

inline constexpr const char* kTokenHeader = "X-Quib-Token";

inline constexpr std::string_view kDialogBusy = "ya hay un diálogo de archivos abierto";
inline constexpr std::string_view kDialogFailed = "no se pudo mostrar el diálogo de archivos: ";

// A native file dialog: the chosen paths, none when the user cancelled. It blocks its thread
// until the user answers.
using NativeDialog =
    std::function<OsResult<std::vector<std::string>>(const platform::FileDialogRequest&)>;

// What the interface's dialog options ({"options": {"title", "directory", "multiple",
// "defaultPath", "filters": [{"name", "extensions"}]}}) ask for; what is missing or of another
// kind is left at its default.
platform::FileDialogRequest read_dialog_request(platform::FileDialogKind kind,
                                                const nlohmann::ordered_json& args);

class WebHost {
 public:
  // Installs itself as the application's event sink. Without `native_dialog` the dialogs are
  // answered from the tests' queue (quib-web); with it (quib.exe) they are shown.
  WebHost(app::Application& app, std::string token, NativeDialog native_dialog = nullptr);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port). The bound port, or nothing when binding failed.
  std::optional<std::uint16_t> bind(std::uint16_t port);
  // Serves until stop(); call after bind.
  void serve();
  void stop();
  // Called on the server's thread with the number of pages connected (each holds its event
  // stream, GET /ipc/events, open) each time it changes; set it before serve().
  void on_pages_changed(std::function<void(std::size_t connected)> observer);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A token of 32 random bytes from the system's generator as 64 hex digits; fails when the
// generator does.
OsResult<std::string> random_token();

// Whether the two texts are equal, in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quib::host::web
