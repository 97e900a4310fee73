// The feedback queue: ideas and problem reports stored at once in propuestas and sent, oldest
// first, to the cloud document store under the signed-in account or an anonymous identity.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/database.h"

namespace quib::account {

inline constexpr std::string_view kFeedbackBlank = "Escribe qué quieres contarnos.";
inline constexpr std::string_view kFeedbackTooLong = "Escríbelo en menos de 2.000 caracteres.";
inline constexpr std::string_view kFeedbackUnknownKind = "Tipo de mensaje desconocido.";
inline constexpr std::string_view kNoAccountServiceAnswer = "Sin respuesta del servicio de cuentas.";
inline constexpr std::string_view kDiagnosticsFirstLine = "Quib {} · {}";
inline constexpr std::string_view kDiagnosticsNoWindows = "Windows";
inline constexpr std::string_view kDiagnosticsHeading = "\nÚltimos errores:\n";
inline constexpr std::size_t kFeedbackMaxChars = 2000;

struct Feedback {
  std::string kind;  // "idea" or "problema"
  std::string area;  // "otra", "copia", "avisos", "espacio", "programas", "organizacion"
  std::string text;
  bool diagnostics = false;
  bool operator==(const Feedback&) const = default;
};

struct FeedbackResult {
  bool sent = false;
  bool operator==(const FeedbackResult&) const = default;
};

// A row of propuestas not sent yet.
struct PendingFeedback {
  std::int64_t id = 0;
  std::string fecha;
  std::string tipo;
  std::string area;  // "otra" for rows stored before the column existed
  std::string texto;
  std::optional<std::string> diagnostico;
};

// Checks the message (trimmed text of 1 to 2,000 characters, a known kind and area), stores it
// with the time now and the diagnostics when asked, then sends the queue; `sent` is whether this
// message's row is marked sent afterwards (by this send or by another sender that took the queue
// first). Only the checks and the insert fail the call.
Result<FeedbackResult, std::string> submit_feedback(db::Database& db, const Feedback& feedback);

// "Quib 1.22.9 · {what cmd /C ver prints, or Windows}", then, when recorded runs failed, the
// heading and one line per run (the five newest): the first 16 characters of its start, its
// description and its first error, both redacted. Never fails.
std::string build_feedback_diagnostics(db::Database& db);

// Sends every pending message under one identity and marks each right after the store took it.
// One sender at a time across processes (Local\QuibPropuestas, waited for at most 120 s, else 0
// sent); the pending rows are read once the lock is held. 0 without network when accounts are
// off or nothing is pending. Fails with the database's text, the refresh's text (signed in: the
// anonymous identity is then not tried), the sign-up's text, or the store's text at the first
// message it refused (those sent before stay marked). A message counts as taken at the store's
// 2xx status; the reply's body is not read.
Result<std::int64_t, std::string> send_pending_feedback(db::Database& db);

// {"fields": {uid, correo, tipo, area, texto, diagnostico, versionQuib, fecha}} in the store's
// typed values.
nlohmann::ordered_json build_feedback_document(std::string_view uid, std::string_view email,
                                               const PendingFeedback& message,
                                               std::string_view version);

}  // namespace quib::account
