// The activity summary: what the program did today and in the last seven days, told as one plain
// first-person sentence per kind of work, with the bytes freed in the week. Computed from the
// journal on request; nothing is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/database.h"

namespace quib::activity {

// The sentences, filled with a count phrase "{count} {word}", a size text and a label.
inline constexpr std::string_view kCountPhrase = "{} {}";
inline constexpr std::string_view kSentenceOrganize = "He colocado {} en su carpeta";
inline constexpr std::string_view kSentenceClean = "He limpiado {} ({}): {}";
inline constexpr std::string_view kSentenceLeftovers =
    "He quitado {} de programas que ya no tienes ({})";
inline constexpr std::string_view kSentenceDuplicates = "He quitado {} ({}); queda una de cada";
inline constexpr std::string_view kSentenceAlbums =
    "He enlazado {} de tus álbumes sin ocupar espacio extra";
inline constexpr std::string_view kSentenceUndo = "He devuelto a su sitio {}";
inline constexpr std::string_view kSentenceQuarantine =
    "He vaciado la cuarentena antigua de tu sistema anterior ({})";
inline constexpr std::string_view kSentenceOther = "{}: {}";

inline constexpr std::string_view kLabelWindowsJunk = "archivos basura de Windows";
inline constexpr std::string_view kLabelRecycleBin = "la Papelera de reciclaje";
inline constexpr std::string_view kLabelOldScreenshots = "capturas de pantalla antiguas";

inline constexpr std::chrono::seconds kActivityWeek{604'800};

struct ActivityLine {
  std::string text;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::string kind;  // organizar, limpiar, restos, duplicados, albumes, deshacer or otro
  bool operator==(const ActivityLine&) const = default;
};

struct ActivitySummary {
  std::vector<ActivityLine> today;
  std::vector<ActivityLine> week;
  std::uint64_t freed_week = 0;
  bool operator==(const ActivitySummary&) const = default;
};

// The sentence for `count` done actions of `bytes` in all in a run described `description`: the
// first rule that matches the exact bytes of the description decides the sentence and the kind.
ActivityLine describe_activity(std::string_view description, std::uint64_t count,
                               std::uint64_t bytes);

// The category a cleanup rule's name stands for: its Unicode lower case, read as Windows junk
// ("temporales…"), the recycle bin ("…papelera de reciclaje…"), old screenshots ("capturas…"),
// else the lower-cased name itself.
std::string cleanup_category_label(std::string_view rule_name);

// One line per run description for the 'hecha' actions dated at or after `since` (final
// deletions excluded), most actions first; the organizer's runs merge into one line at the place
// of the first. Database errors are returned.
Result<std::vector<ActivityLine>> activity_lines(db::Database& db,
                                                 std::chrono::system_clock::time_point since);

// The local midnight that began the day of `now`, as a UTC instant, in the zone whose offset from
// UTC at an instant `utc_offset` gives. When that midnight does not exist or happens twice (a
// clock change), `now` itself.
std::chrono::system_clock::time_point start_of_local_day(
    std::chrono::system_clock::time_point now,
    const std::function<std::chrono::seconds(std::chrono::system_clock::time_point)>& utc_offset);

// Today's lines (since the local midnight, in the platform clock's time zone), the week's lines
// (since `now` minus 7 × 24 hours) and the bytes freed in the week by trash trips and temporary
// deletions. The first database error ends it.
Result<ActivitySummary> build_activity_summary(db::Database& db,
                                               std::chrono::system_clock::time_point now);

}  // namespace quib::activity
