// The display, diagnostic and cause texts of the shared error kinds.
#include "base/core_error.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/text.h"

namespace quib {
namespace {

// Writes an error out in two forms, a sentence for display and a structured text for diagnosis, by
// visiting the alternative it holds. Disk and database errors first write their own text, which is
// then set into the sentence or handed out alone as the cause.
constexpr std::string_view kForbiddenTemplate = "Quib no puede tocar «{}»: {}.";
constexpr std::string_view kNotFoundTemplate = "«{}» ya no existe.";
constexpr std::string_view kIoTemplate = "Error del disco: {}.";
constexpr std::string_view kDbTemplate = "Error de la base de datos: {}.";
constexpr std::string_view kSqliteCodeTemplate = "código de error de SQLite {}";

// The code is written whole here, without the unwrapping done for display: 0x80070005 appears as
// 2147942405, not 5.
std::string debug_os(const OsError& e) {
  return fmt::format("Os {{ code: {}, message: {} }}", e.code, text::debug_quote(e.message));
}

}  // namespace

std::string OsError::text() const {
  if (own_text) return message;
  // An HRESULT that wraps a Windows error (FACILITY_WIN32, as the Task Scheduler answers) is
  // shown by that error's code, as every other error is.
  const std::uint32_t shown = (code & 0xFFFF0000u) == 0x80070000u ? code & 0xFFFFu : code;
  // The code is printed in decimal: 0x80070020 shows as 32, while 0x80004005, whose upper half
  // differs, stays whole as 2147500037.
  return fmt::format("{} (os error {})", message, shown);
}

std::string SqliteError::text() const {
  if (message) return *message;
  // An extended SQLite code carries the primary one in its low byte, so it says more: 2067 (a
  // unique constraint) is shown rather than 19. Zero means there is no extended code to show.
  return fmt::format(kSqliteCodeTemplate, extended != 0 ? extended : primary);
}

std::string SqliteError::debug() const {
  return fmt::format("SqliteFailure {{ primary: {}, extended: {}, message: {} }}", primary,
                     extended,
                     message ? fmt::format("Some({})", text::debug_quote(*message)) : "None");
}

std::string CoreError::text() const {
  // The branches must be if constexpr, since the alternatives have different fields and each
  // instantiation may compile only its own. The last else serves Db.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Forbidden>) {
          return fmt::format(kForbiddenTemplate, v.path, v.reason);
        } else if constexpr (std::is_same_v<V, NotFound>) {
          return fmt::format(kNotFoundTemplate, v.path);
        } else if constexpr (std::is_same_v<V, Invalid>) {
          return v.message;
        } else if constexpr (std::is_same_v<V, Io>) {
          return fmt::format(kIoTemplate, v.error.text());
        } else {
          return fmt::format(kDbTemplate, v.error.text());
        }
      },
      value_);
}

std::string CoreError::debug() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Forbidden>) {
          return fmt::format("Forbidden {{ path: {}, reason: {} }}", text::debug_quote(v.path),
                             text::debug_quote(v.reason));
        } else if constexpr (std::is_same_v<V, NotFound>) {
          return fmt::format("NotFound({})", text::debug_quote(v.path));
        } else if constexpr (std::is_same_v<V, Invalid>) {
          return fmt::format("Invalid({})", text::debug_quote(v.message));
        } else if constexpr (std::is_same_v<V, Io>) {
          return fmt::format("Io({})", debug_os(v.error));
        } else {
          return fmt::format("Db({})", v.error.debug());
        }
      },
      value_);
}

std::optional<std::string> CoreError::cause() const {
  // get gives null for an alternative not held, so at most one test succeeds. The cause leaves out
  // the sentence that text() puts around it.
  if (const auto* io = get<Io>()) return io->error.text();
  if (const auto* db = get<Db>()) return db->error.text();
  return std::nullopt;
}

std::string format_core_error(const CoreError& error) { return error.text(); }

}  // namespace quib
