// The report of one maintenance pass (normal or system cleanup): what it did and what failed,
// its stored JSON form and the last stored report of each kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::maintenance {

struct PassReport {
  // Start of the pass, UTC, RFC 3339 with whole seconds and "Z".
  std::string at;
  // False when another pass of the same kind held the lock and nothing was done.
  bool ran = false;
  // Files placed by the pass (organizing, loose documents, album upkeep).
  std::uint32_t organized = 0;
  // Items removed or moved away to free space.
  std::uint32_t cleaned = 0;
  // Bytes freed on the system drive or sent to the trash.
  std::uint64_t freed_bytes = 0;
  // One Spanish sentence per failed step, in the order they happened.
  std::vector<std::string> failures;

  bool operator==(const PassReport&) const = default;
};

// The two kinds of pass, each with its own stored report.
enum class PassKind { normal, system_cleanup };

// The settings keys of the last report of each kind.
inline constexpr std::string_view kLastPassKey = "ultima_pasada";
inline constexpr std::string_view kLastSystemPassKey = "ultima_limpieza_sistema";

// The compact JSON object {"at","ran","organized","cleaned","freedBytes","failures"}, keys in
// that order, no spaces. Bytes of a text that are not UTF-8 are written as U+FFFD, so writing
// never fails.
std::string serialize_pass_report(const PassReport& report);

// Reads the JSON of serialize_pass_report: an object holding all six keys (others are
// ignored), each of its type; a key given twice, a missing key, a value of another type, or a
// value that is not an object is refused with the reason.
json::Read<PassReport> deserialize_pass_report(std::string_view text);

// The last stored report of `kind` (ajustes "ultima_pasada" or "ultima_limpieza_sistema"). A
// failed query, a missing row and a value that does not read as a report all give nothing.
std::optional<PassReport> read_last_pass(db::Database& db, PassKind kind);

}  // namespace quib::maintenance
