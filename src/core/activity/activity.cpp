// The activity summary's queries and sentences.
#include "core/activity/activity.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "base/time_text.h"
#include "platform/platform.h"

namespace quib::activity {
namespace {

using Clock = std::chrono::system_clock;

// Turns journal rows into first-person sentences for today and for the last seven days.
// build_activity_summary fixes the two start instants, sums the freed bytes with its own query and
// calls activity_lines once per period. That function groups finished actions by run description
// and passes each group to describe_activity, which picks the sentence and the kind by testing the
// description in a fixed order. The kind then decides whether organizer rows are merged. A failing
// database call ends the work and its error is returned.
std::string count_phrase(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return fmt::format(fmt::runtime(kCountPhrase), count, count == 1 ? singular : plural);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

ActivityLine line(std::string text, std::uint64_t count, std::uint64_t bytes,
                  std::string_view kind) {
  return ActivityLine{std::move(text), count, bytes, std::string(kind)};
}

// Clamps before the cast, because a negative value cast to unsigned would become a huge count: -1
// gives 0, 7 gives 7.
std::uint64_t non_negative(std::int64_t value) {
  return value < 1 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

ActivityLine describe_activity(std::string_view description, std::uint64_t count,
                               std::uint64_t bytes) {
  constexpr std::string_view kCleanPrefix = "Limpieza: ";
  std::string size = format_size(bytes);
  auto sentence = [](std::string_view pattern, auto&&... args) {
    return fmt::format(fmt::runtime(pattern), std::forward<decltype(args)>(args)...);
  };
  // The order of these tests matters, since a description can satisfy several. "Limpieza: fotos
  // repetidas" also contains "repetid", yet it is told as a cleanup because the prefix is tested
  // first. Matching is case-sensitive.
  if (description.starts_with("Organizar")) {
    return line(sentence(kSentenceOrganize, count_phrase(count, "foto o vídeo", "fotos y vídeos")),
                count, bytes, "organizar");
  }
  if (description.starts_with(kCleanPrefix)) {
    return line(sentence(kSentenceClean, count_phrase(count, "elemento", "elementos"), size,
                         cleanup_category_label(description.substr(kCleanPrefix.size()))),
                count, bytes, "limpiar");
  }
  if (description.starts_with("Restos de programas")) {
    return line(sentence(kSentenceLeftovers, count_phrase(count, "resto", "restos"), size), count,
                bytes, "restos");
  }
  if (contains(description, "duplicados") || contains(description, "repetid")) {
    return line(sentence(kSentenceDuplicates,
                         count_phrase(count, "copia repetida", "copias repetidas"), size),
                count, bytes, "duplicados");
  }
  if (description.starts_with("Álbumes") || contains(description, "álbum")) {
    return line(sentence(kSentenceAlbums, count_phrase(count, "foto", "fotos")), count, bytes,
                "albumes");
  }
  if (description.starts_with("Deshacer") || description.starts_with("Restaurar")) {
    return line(sentence(kSentenceUndo, count_phrase(count, "elemento", "elementos")), count, bytes,
                "deshacer");
  }
  if (description.starts_with("Cuarentena")) {
    return line(sentence(kSentenceQuarantine, size), count, bytes, "limpiar");
  }
  // The fallback keeps the description in the sentence, so an unknown run "Prueba" with 2 actions
  // reads "Prueba: 2 elementos".
  return line(sentence(kSentenceOther, description, count_phrase(count, "elemento", "elementos")),
              count, bytes, "otro");
}

std::string cleanup_category_label(std::string_view rule_name) {
  std::string lower = text::to_lower(rule_name);
  // The view points into lower, so lower must stay unchanged while the tests below use it.
  std::string_view name = lower;
  if (name.starts_with("temporales")) return std::string(kLabelWindowsJunk);
  if (contains(name, "papelera de reciclaje")) return std::string(kLabelRecycleBin);
  if (name.starts_with("capturas")) return std::string(kLabelOldScreenshots);
  return lower;
}

Result<std::vector<ActivityLine>> activity_lines(db::Database& db, Clock::time_point since) {
  // COALESCE covers a group whose sizes are all NULL, where SUM gives NULL. The inner join leaves
  // out actions without a run, and with no matching action there is no group, so the result is
  // empty.
  auto stmt = TRY(db.prepare(
      "SELECT e.descripcion, COUNT(*), COALESCE(SUM(a.tamano), 0)\n"
      "         FROM acciones a JOIN ejecuciones e ON e.id = a.ejecucion_id\n"
      "         WHERE a.estado = 'hecha' AND a.fecha >= ?1 AND a.tipo <> 'eliminar_definitivo'\n"
      "         GROUP BY e.descripcion ORDER BY COUNT(*) DESC"));
  // The bound is RFC 3339 text in UTC, so the date test relies on fecha being stored in a form
  // that sorts the same way.
  TRY(stmt.bind(1, format_rfc3339_utc(since)));
  std::vector<ActivityLine> lines;
  std::optional<std::size_t> organize_at;
  while (TRY(stmt.step())) {
    std::string description = TRY(stmt.column_text(0));
    std::uint64_t count = non_negative(TRY(stmt.column_int64(1)));
    std::uint64_t bytes = non_negative(TRY(stmt.column_int64(2)));
    ActivityLine next = describe_activity(description, count, bytes);
    if (next.kind == "organizar" && organize_at) {
      // One organizer line at the place of the first organizer run, told with the newest row's
      // description and the summed counts.
      ActivityLine& first = lines[*organize_at];
      // Rows of 5 and then 3 organizer actions give one line rebuilt for 8, without sorting again.
      // The old sums are read before the assignment replaces the element, and nothing is pushed
      // while the reference is in use.
      first = describe_activity(description, first.count + count, first.bytes + bytes);
      continue;
    }
    if (next.kind == "organizar") organize_at = lines.size();
    lines.push_back(std::move(next));
  }
  return lines;
}

Clock::time_point start_of_local_day(
    Clock::time_point now,
    const std::function<std::chrono::seconds(Clock::time_point)>& utc_offset) {
  using namespace std::chrono;
  auto now_seconds = floor<seconds>(now);
  auto local = now_seconds + utc_offset(now);
  // The local midnight read as if it were UTC; the instants it may stand for are found with the
  // offsets a day before and a day after it, as a clock change happens at most once in between.
  sys_seconds midnight = floor<days>(local);
  // At 22:30 UTC with an offset of +2 h, local time is 00:30, midnight reads 00:00, and
  // subtracting 2 h gives 22:00 UTC as the start of the day.
  std::array<seconds, 2> candidates{utc_offset(midnight - days{1}), utc_offset(midnight + days{1})};
  std::vector<sys_seconds> found;
  for (seconds offset : candidates) {
    sys_seconds instant = midnight - offset;
    // An instant counts only if its own offset is the one used to compute it. If clocks jump from
    // 00:00 to 01:00 (+2 h to +3 h), the candidates 22:00 and 21:00 UTC have offsets +3 h and +2
    // h, so both fail. If they fall back from 01:00 to 00:00, both pass.
    if (utc_offset(instant) != offset) continue;
    // Without a clock change both offsets give the same instant; storing it once keeps the size at
    // 1, as the final test requires.
    if (found.empty() || found.front() != instant) found.push_back(instant);
  }
  if (found.size() != 1) return now;
  return found.front();
}

Result<ActivitySummary> build_activity_summary(db::Database& db, Clock::time_point now) {
  auto& clock = os().clock();
  Clock::time_point today =
      start_of_local_day(now, [&clock](Clock::time_point at) { return clock.utc_offset(at); });
  Clock::time_point week = now - kActivityWeek;
  ActivitySummary summary;
  {
    auto stmt = TRY(db.prepare(
        "SELECT COALESCE(SUM(tamano), 0) FROM acciones\n"
        "         WHERE estado = 'hecha' AND tipo IN ('papelera', 'borrar_temporal') AND fecha >= "
        "?1"));
    TRY(stmt.bind(1, format_rfc3339_utc(week)));
    // An aggregate without GROUP BY yields one row even when nothing matches, so the step's answer
    // needs no test.
    TRY(stmt.step());
    std::int64_t freed = TRY(stmt.column_int64(0));
    summary.freed_week = freed < 0 ? 0 : static_cast<std::uint64_t>(freed);
  }
  summary.today = TRY(activity_lines(db, today));
  summary.week = TRY(activity_lines(db, week));
  return summary;
}

}  // namespace quib::activity
