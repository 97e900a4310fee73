// Argument lookup with its rejection texts, and the JSON answers.
#include "commands/command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quib::commands {

namespace detail {

// The texts in detail only build the message and decide nothing: Call::locate, arg and
// optional_arg choose when a call is rejected.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format(fmt::runtime(kInvalidArgs), key, command, reason);
}

std::string state_missing(std::string_view parameter, std::string_view command) {
  return fmt::format(fmt::runtime(kStateMissing), parameter, command);
}

}  // namespace detail

Read<Payload> Payload::parse(std::string_view text) {
  auto doc = JsonDoc::parse(text);
  if (!doc) return tl::make_unexpected(std::move(doc).error());
  return Payload::json(std::move(*doc));
}

// A bytes payload is rejected even for an optional key, since that check comes before `required`
// is looked at. Past it doc() cannot be null, which the dereference below relies on.
tl::expected<std::optional<JsonIn>, std::string> Call::locate(std::string_view key,
                                                              bool required) const {
  if (payload_.is_bytes()) {
    return tl::make_unexpected(detail::invalid_args(
        key, command_, fmt::format(fmt::runtime(kBytesPayload), command_, key)));
  }
  JsonIn root(*payload_.doc());
  auto place = root.member(key);
  if (!place) {
    if (!required) return std::optional<JsonIn>{};
    return tl::make_unexpected(
        detail::invalid_args(key, command_, fmt::format(fmt::runtime(kMissingKey), command_, key)));
  }
  // A key given twice is refused, optional or not, so that neither value wins silently.
  if (root.repeated(key)) {
    return tl::make_unexpected(
        detail::invalid_args(key, command_, fmt::format("duplicate field `{}`", key)));
  }
  return place;
}

Answer reply(const nlohmann::ordered_json& value) {
  // dump() throws on a string that is not valid UTF-8; the catch turns that into a rejection
  // instead of letting it leave the body.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return reject(e.what());
  }
}

Answer reply_null() { return std::string("null"); }

}  // namespace quib::commands
