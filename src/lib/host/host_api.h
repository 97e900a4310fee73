// What a host (the WebKitGTK window, the loopback web host) needs of the application: one way
// in for named commands and one way out for events. Both hosts serve the same page-side host
// object (host_object.js), which turns these into the page's `invoke` and event delivery.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quib::app {

// The answer to one invocation: on success `json` is the command's JSON reply; on failure it
// is the error text (plain text, shown to the user unchanged).
struct Reply {
  bool ok = false;
  std::string json;
};

using ReplyFn = std::function<void(Reply)>;
// Receives every event: its name ("quib-data-changed", …) and its JSON payload. Called from
// any thread; each host hands the event to its own delivery thread.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Dispatches the named command with its JSON argument text; a text that cannot be parsed (no
  // JSON, or nested too deep) is a payload from which every argument of the command is refused
  // with the bytes-payload reason. `done` is called exactly once, possibly on another thread,
  // possibly before invoke returns (quick commands). The four host
  // commands ("plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
  // "plugin:dialog|save") never reach this: each host answers them itself.
  virtual void invoke(std::string_view command, std::string_view args_json, ReplyFn done) = 0;
  // Sets the one sink through which events leave the application.
  virtual void set_event_sink(EventSink sink) = 0;
};

}  // namespace quib::app
