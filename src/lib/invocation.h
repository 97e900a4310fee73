// The envelopes in which the two hosts receive invocations, read with the bounded JSON parser
// (nesting, NUL bytes and repeated keys refused): the body of the loopback host's
// POST /ipc/invoke and the window page's messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace quib::app {

// One invocation of the loopback host.
struct HttpInvocation {
  std::string cmd;
  commands::Payload payload;  // "args", or an empty object when the body has none
};

// The body {"cmd": text, "args": value}: one JSON object holding the text "cmd" once and
// "args" at most once. The reason otherwise (the parser's description for a text that is not
// exactly one JSON value).
commands::Read<HttpInvocation> read_http_invocation(std::string_view body);

// One message of the window's page.
struct WindowMessage {
  long long id = 0;
  std::string cmd;
  // The arguments as JSON text ("{}" when the message has none); nothing when they nest deeper
  // than the parser allows, so that the invocation can still be answered (as one whose
  // arguments cannot be read).
  std::optional<std::string> args_json;
};

// The message {"id": integer, "cmd": text, "args": value}, each key once, "args" optional.
// A message whose "args" nest too deep is read a second time without them, in linear time and
// without building anything below the envelope.
commands::Read<WindowMessage> read_window_message(std::string_view text);

}  // namespace quib::app
