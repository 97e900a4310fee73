// What a command body receives and returns: the invocation's payload with the argument
// decoding of every command (its rejection texts), the registered states, the way out for
// events, and the answer as JSON text or an error text.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "commands/app_state.h"
#include "commands/json_in.h"

namespace quib::commands {

// The argument payload of an invocation: a JSON document, or raw bytes.
class Payload {
 public:
  static Payload bytes() { return Payload(std::nullopt); }
  static Payload json(JsonDoc doc) { return Payload(std::move(doc)); }
  // Parses the argument text; fails with the parser's description.
  static Read<Payload> parse(std::string_view text);

  bool is_bytes() const { return !doc_; }
  const JsonDoc* doc() const { return doc_ ? &*doc_ : nullptr; }

 private:
  explicit Payload(std::optional<JsonDoc> doc) : doc_(std::move(doc)) {}
  std::optional<JsonDoc> doc_;
};

// The answer of a command: JSON text, or the error text that becomes the rejection.
using Answer = tl::expected<std::string, std::string>;
// Events to the interface: name and JSON payload.
using EmitFn = std::function<void(std::string_view event, std::string_view payload_json)>;

inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr std::string_view kStateMissing = "state `{}` of command `{}` was never registered";
// A path given as a folder that is none (the rule and input-folder commands).
inline constexpr std::string_view kNotAFolder = "{} no es una carpeta.";

namespace detail {
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string state_missing(std::string_view parameter, std::string_view command);
}  // namespace detail

// One invocation as a body sees it.
class Call {
 public:
  Call(std::string_view command, const Payload& payload, const States& states, EmitFn emit)
      : command_(command), payload_(payload), states_(states), emit_(std::move(emit)) {}

  std::string_view command() const { return command_; }
  const EmitFn& emit() const { return emit_; }

  // The state registered as T, named `parameter` in the rejection when it is missing.
  template <class T>
  tl::expected<std::shared_ptr<T>, std::string> state(std::string_view parameter) const {
    auto value = states_.get<T>();
    if (!value) return tl::make_unexpected(detail::state_missing(parameter, command_));
    return value;
  }

  // A required argument under `key`, or the whole rejection text.
  template <class T>
  tl::expected<T, std::string> arg(std::string_view key, Reader<T> reader) const {
    auto place = locate(key, true);
    if (!place) return tl::make_unexpected(std::move(place).error());
    auto value = reader(**place);
    if (!value) return tl::make_unexpected(detail::invalid_args(key, command_, value.error()));
    return std::move(*value);
  }
  // An optional argument: a missing key, null, or a payload that is no object give nothing.
  template <class T>
  tl::expected<std::optional<T>, std::string> optional_arg(std::string_view key,
                                                           Reader<T> reader) const {
    auto place = locate(key, false);
    if (!place) return tl::make_unexpected(std::move(place).error());
    if (!*place) return std::optional<T>{};
    auto value = read_optional(**place, reader);
    if (!value) return tl::make_unexpected(detail::invalid_args(key, command_, value.error()));
    return std::move(*value);
  }

 private:
  // The value under `key`; nothing for an absent optional; the rejection otherwise.
  tl::expected<std::optional<JsonIn>, std::string> locate(std::string_view key,
                                                          bool required) const;

  std::string_view command_;
  const Payload& payload_;
  const States& states_;
  EmitFn emit_;
};

// Answers: the JSON text of a value (a value the writer cannot write becomes a rejection with
// the writer's description), null, and a rejection.
Answer reply(const nlohmann::ordered_json& value);
Answer reply_null();
inline Answer reject(std::string text) { return tl::make_unexpected(std::move(text)); }

using Body = Answer (*)(const Call& call);

}  // namespace quib::commands
