// The hosts' envelopes.
#include "lib/invocation.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/result.h"

namespace quib::app {

namespace {

using commands::JsonDoc;
using commands::JsonIn;
using commands::Read;

constexpr std::string_view kHttpShape = "the body must be {\"cmd\": text, \"args\": value}";
constexpr std::string_view kWindowShape =
    "the message must be {\"id\": integer, \"cmd\": text, \"args\": JSON text}";

// The envelope's root object with none of `keys` given twice; a key given twice would let one
// request carry two commands, of which only the last would run.
Read<JsonDoc> read_envelope(std::string_view text, std::initializer_list<std::string_view> keys,
                            std::string_view shape) {
  auto doc = TRY(JsonDoc::parse(text));
  JsonIn root(doc);
  if (!root.is_object()) return tl::make_unexpected(std::string(shape));
  for (std::string_view key : keys) {
    if (root.repeated(key)) return tl::make_unexpected(fmt::format("duplicate field `{}`", key));
  }
  return doc;
}

// The arguments of an invocation that gives none, or gives an empty object. Parsed once; the
// document is never changed after, so every invocation may share it.
const JsonDoc& empty_args() {
  static const JsonDoc empty = MUST(JsonDoc::parse("{}"));  // "{}" always parses
  return empty;
}

// The command name of a body written exactly as the interface writes a call without arguments,
// {"cmd":"name"} or {"cmd":"name","args":{}}, with a name of printable ASCII that holds no quote
// and no backslash (so its text is its value); nothing for any other body, which the parser
// reads. Such a body is one object with "cmd" once and "args" at most once, so the parser would
// read it the same; this only spares the parse of the calls made most often.
std::optional<std::string_view> plain_call_without_args(std::string_view body) {
  constexpr std::string_view kOpen = "{\"cmd\":\"";
  if (!body.starts_with(kOpen)) return std::nullopt;
  body.remove_prefix(kOpen.size());
  std::size_t end = 0;
  while (end < body.size() && body[end] >= 0x20 && body[end] <= 0x7e && body[end] != '"' &&
         body[end] != '\\') {
    ++end;
  }
  std::string_view rest = body.substr(end);
  if (end == 0 || (rest != "\"}" && rest != "\",\"args\":{}}")) return std::nullopt;
  return body.substr(0, end);
}

}  // namespace

Read<HttpInvocation> read_http_invocation(std::string_view body) {
  if (auto cmd = plain_call_without_args(body)) {
    return HttpInvocation{std::string(*cmd), commands::Payload::json(empty_args())};
  }
  auto doc = TRY(read_envelope(body, {"cmd", "args"}, kHttpShape));
  JsonIn root(doc);
  auto cmd = root.member("cmd");
  if (!cmd || !cmd->value().is_string()) return tl::make_unexpected(std::string(kHttpShape));
  // A body without "args" invokes with no arguments; "{}" always parses.
  JsonDoc args = root.member("args") ? doc.member_doc("args") : empty_args();
  return HttpInvocation{cmd->value().get<std::string>(),
                        commands::Payload::json(std::move(args))};
}

namespace {

// The envelope of a message whose arguments nest too deep: the keys of the root object with
// every array or object below it left out as it is parsed.
Read<WindowMessage> read_flat_window_message(std::string_view text) {
  using Flat = nlohmann::json;
  int ids = 0, cmds = 0, args = 0;
  auto skip_containers = [&](int depth, Flat::parse_event_t event, Flat& parsed) {
    if (depth == 1 && event == Flat::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      ids += key == "id" ? 1 : 0;
      cmds += key == "cmd" ? 1 : 0;
      args += key == "args" ? 1 : 0;
    }
    return depth == 0 || (event != Flat::parse_event_t::object_start &&
                          event != Flat::parse_event_t::array_start);
  };
  Flat root = Flat::parse(text, skip_containers, false);
  if (ids > 1 || cmds > 1 || args > 1) {
    return tl::make_unexpected(std::string("duplicate field in the message"));
  }
  auto id = root.is_object() ? root.find("id") : root.end();
  auto cmd = root.is_object() ? root.find("cmd") : root.end();
  if (id == root.end() || !id->is_number_integer() || cmd == root.end() || !cmd->is_string()) {
    return tl::make_unexpected(std::string(kWindowShape));
  }
  return WindowMessage{id->get<long long>(), cmd->get<std::string>(), std::nullopt};
}

}  // namespace

Read<WindowMessage> read_window_message(std::string_view text) {
  auto doc = read_envelope(text, {"id", "cmd", "args"}, kWindowShape);
  if (!doc && doc.error() == commands::too_deep_reason()) return read_flat_window_message(text);
  if (!doc) return tl::make_unexpected(std::move(doc).error());
  JsonIn root(*doc);
  auto id = root.member("id");
  auto cmd = root.member("cmd");
  if (!id || !id->value().is_number_integer() || !cmd || !cmd->value().is_string()) {
    return tl::make_unexpected(std::string(kWindowShape));
  }
  auto args = root.member("args");
  // The arguments nest at most kMaxJsonDepth deep, so writing them out stays shallow.
  std::string args_json =
      args ? args->value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
           : std::string("{}");
  return WindowMessage{id->value().get<long long>(), cmd->value().get<std::string>(),
                       std::move(args_json)};
}

}  // namespace quib::app
