// The PC part is built without holding the cache's lock, so two callers may both build one;
// the later store wins. The settings lines never enter the cache.
#include "core/assistant/pc_facts.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "core/account/redaction.h"
#include "core/assistant/settings_facts.h"
#include "core/drives.h"
#include "core/health/disk_probes.h"
#include "core/health/health_checks.h"
#include "core/maintenance/system_disk_usage.h"
#include "core/programs/program_entries.h"
#include "core/settings/backup_records.h"
#include "core/settings/typed_settings.h"
#include "core/trash/views/history.h"
#include "platform/platform.h"

namespace quib::assistant {

namespace {

// Writes the Spanish lines about this computer that go into a question's prompt, and reuses them
// for a while. describe_pc_state looks in g_cache first; on a miss build_pc_part has the section
// helpers append to one string in a fixed order, and the finished text is stored with its time.
// That order matters because the whole is cut at its end, so the last sections are lost first. A
// helper without data writes a substitute sentence or nothing, while a failed programs list or run
// query ends the build.
constexpr std::size_t kMaxDriveLines = 12;
constexpr std::size_t kMaxHealthLines = 12;
constexpr std::size_t kMaxProgramLines = 16;
constexpr std::size_t kMaxUnmovableNames = 10;
constexpr std::size_t kMaxDiskParts = 10;
constexpr std::size_t kMaxAppDataEntries = 6;
constexpr std::int64_t kRecentRuns = 4;
// Different databases seen by one process: tests open many; the program one.
constexpr std::size_t kMaxCachedDatabases = 16;

// These templates go through fmt::runtime, so the compiler does not check them: the number and
// order of the placeholders must match the arguments at the call, and too few arguments would
// throw at run time.
constexpr std::string_view kDriveLine = "Disco {}: {} libres de {}.\n";
constexpr std::string_view kHealthLine = "{}: {}\n";
constexpr std::string_view kNoDiagnosis =
    "Salud de discos: todavía no hay diagnóstico guardado.\n";
constexpr std::string_view kLastCopyLine = "Última copia de seguridad completada: {}.\n";
constexpr std::string_view kNoCopy = "Quib no tiene registrada una copia de seguridad completada.\n";
constexpr std::string_view kProgramsHeader =
    "Programas más grandes registrados (tamaño medido o estimado):\n";
constexpr std::string_view kProgramLine = "- {}: {} ({})\n";
constexpr std::string_view kNoDrive = "sin disco identificado";
constexpr std::string_view kMicrosoft365 = "Microsoft 365";
constexpr std::string_view kMovableLine = "Programas que Quib puede mover ya a otro disco: {}.\n";
// Besides the fact, this line carries an order to the AI, because a model that only saw no movable
// programs listed could still offer the move.
constexpr std::string_view kNothingMovable =
    "Mover programas a otro disco: ahora mismo NO hay ningún programa que Quib pueda mover. No "
    "lo ofrezcas (ni «mover_programas»).\n";
constexpr std::string_view kUnmovableLine =
    "Programas grandes que NO se pueden mover a otro disco (Windows no lo permite o su instalador "
    "no deja elegir disco; solo se pueden desinstalar): {}.\n";
constexpr std::string_view kDiskHeader = "Qué ocupa el disco {} ({} ocupados, medido el {}):\n";
constexpr std::string_view kDiskPartLine = "- {}: {}\n";
constexpr std::string_view kAppDataLine =
    "  Dentro de los datos de programas de tu usuario, lo que más ocupa: {}.\n";
constexpr std::string_view kRunLine = "Actividad reciente: {}\n";

// The finished PC part, already cut to its limit and without the settings lines, which are read
// again at each call.
struct CachedPart {
  std::string text;
  // Taken after the build has ended, so a slow build does not use up part of the lifetime.
  std::chrono::steady_clock::time_point made;
};

// Guards g_cache. It is not recursive, and on a cache hit describe_user_settings runs while it is
// held, so nothing reached from there may call describe_pc_state.
std::mutex g_cache_mutex;
// By database file and library root.
std::map<std::pair<std::string, std::string>, CachedPart> g_cache;

// A piece of local data as it may go into the facts: redacted, defused, cut.
std::string local_piece(std::string_view text, std::size_t max_chars) {
  // Redaction sees the whole text first, since a cut could leave half of a personal detail that is
  // no longer recognised. Cutting last makes max_chars hold for what is really written.
  return text::take_chars(text::defuse_chat_markers(account::redact_personal_text(text)), max_chars);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    // The test is on the text so far, not on the position: {"", "a"} gives "a" without a separator
    // in front.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The programs of the Microsoft 365 installation all go by that name.
bool is_microsoft_365(const programs::ProgramEntry& program) {
  // Both marks are required, in lower case: a group that merely starts with "o365" but names
  // another publisher keeps its programs' own names.
  return program.installation_group && program.installation_group->starts_with("o365") &&
         program.installation_group->find("|microsoft corporation|") != std::string::npos;
}

std::string display_name(const programs::ProgramEntry& program, std::size_t max_chars) {
  // The fixed name skips redaction and max_chars, as it holds no local data.
  if (is_microsoft_365(program)) return std::string(kMicrosoft365);
  return local_piece(program.name, max_chars);
}

void drive_lines(std::string& out) {
  std::size_t lines = 0;
  for (const auto& drive : core::all_drives()) {
    if (drive.kind != core::DriveKind::Fixed) continue;
    // Compares the count before adding to it: values 0 to 11 let twelve fixed drives through and
    // the thirteenth ends the loop. Other kinds of drive were skipped above and use up no line.
    if (lines++ == kMaxDriveLines) break;
    // Only the first character of the letter is used because the template writes its own colon:
    // "C:" would otherwise give "Disco C::".
    out += fmt::format(fmt::runtime(kDriveLine), text::take_chars(drive.letter, 1),
                       format_size(drive.free_bytes), format_size(drive.total_bytes));
  }
}

// The stored diagnosis as the status items give it; without a stored partition probe, the line
// that there is none (a reliability report alone gives no item).
void health_lines(std::string& out, db::Database& db) {
  const std::optional<health::Probe> probe = health::read_disk_probe(db);
  if (!probe) {
    out += kNoDiagnosis;
    return;
  }
  const auto items = health::disk_health_items(probe, health::read_reliability_report(db));
  for (std::size_t i = 0; i < items.size() && i < kMaxHealthLines; ++i) {
    // A detail is the program's own sentence around Windows' status words, which it quotes
    // («Unhealthy»); redacting it would turn those quotes into a file placeholder. The label
    // carries the disk's name, local data.
    out += fmt::format(fmt::runtime(kHealthLine), local_piece(items[i].label, 80),
                       text::take_chars(text::defuse_chat_markers(items[i].detail), 200));
  }
}

void last_copy_line(std::string& out, db::Database& db) {
  const std::optional<disk_backup::CopyState> state = disk_backup::load_copy_state(db);
  // A missing state and a state without a completed copy read the same to the AI: both give the
  // kNoCopy sentence.
  if (state && state->last_ok) {
    out += fmt::format(fmt::runtime(kLastCopyLine), *state->last_ok);
  } else {
    out += kNoCopy;
  }
}

// Nothing is sorted here: the order of the list decides which programs get the lines.
void program_lines(std::string& out, const std::vector<programs::ProgramEntry>& list) {
  out += kProgramsHeader;
  std::set<std::string> groups;
  std::size_t lines = 0;
  for (const auto& program : list) {
    if (lines == kMaxProgramLines) break;
    // One line per installation group, the first entry standing for it with its own size. Programs
    // without a group are never merged, and a skipped entry does not count towards the sixteen
    // lines.
    if (program.installation_group && !groups.insert(*program.installation_group).second) continue;
    // A negative size is raised to 0 before the cast, since -1 as an unsigned 64-bit number would
    // be shown as an enormous size.
    out += fmt::format(fmt::runtime(kProgramLine), display_name(program, 75),
                       format_size(static_cast<std::uint64_t>(std::max<std::int64_t>(program.bytes, 0))),
                       program.drive ? *program.drive : std::string(kNoDrive));
    ++lines;
  }
}

void movable_lines(std::string& out, db::Database& db,
                   const std::vector<programs::ProgramEntry>& list) {
  auto movable = settings::movable_programs(db);
  // Without a movable list the section is left out entirely, rather than claiming that nothing can
  // be moved.
  if (!movable) return;
  auto unmovable = settings::unmovable_programs(db);
  const std::set<std::string> movable_keys(movable->begin(), movable->end());
  std::set<std::string> unmovable_keys;
  if (unmovable) {
    for (const auto& [key, reason] : *unmovable) unmovable_keys.insert(key);
  }
  std::vector<std::string> can_move;
  std::vector<std::string> cannot_move;
  for (const auto& program : list) {
    // Only programs advised to move are named, so a program missing from both lines is not thereby
    // said to be unmovable.
    if (program.advice != programs::LocationAdvice::MoveToApplications) continue;
    const std::string name = display_name(program, 60);
    if (movable_keys.contains(program.key)) {
      // The size is given only for programs that can move, again with negative values raised to 0.
      can_move.push_back(fmt::format(
          "{} ({})", name,
          format_size(static_cast<std::uint64_t>(std::max<std::int64_t>(program.bytes, 0)))));
    } else if (!unmovable || unmovable_keys.contains(program.key)) {
      // Several Microsoft 365 entries share one display name, so a name is listed once. The linear
      // search keeps the order of the list, which a set would lose.
      if (std::find(cannot_move.begin(), cannot_move.end(), name) == cannot_move.end()) {
        cannot_move.push_back(name);
      }
    }
  }
  if (can_move.empty()) {
    out += kNothingMovable;
  } else {
    out += fmt::format(fmt::runtime(kMovableLine), join(can_move, ", "));
  }
  if (!cannot_move.empty()) {
    // Done after duplicates are gone, so the ten places go to ten different names.
    if (cannot_move.size() > kMaxUnmovableNames) cannot_move.resize(kMaxUnmovableNames);
    out += fmt::format(fmt::runtime(kUnmovableLine), join(cannot_move, ", "));
  }
}

void system_disk_lines(std::string& out, db::Database& db) {
  auto usage = maintenance::read_system_disk_usage(db);
  if (!usage) return;
  out += fmt::format(fmt::runtime(kDiskHeader), usage->drive, format_size(usage->used),
                     text::take_chars(usage->measured_at, 10));
  for (std::size_t i = 0; i < usage->parts.size() && i < kMaxDiskParts; ++i) {
    out += fmt::format(fmt::runtime(kDiskPartLine), local_piece(usage->parts[i].label, 90),
                       format_size(usage->parts[i].bytes));
  }
  // Stops here so that the sentence about program data is not written with an empty list.
  if (usage->app_data.empty()) return;
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < usage->app_data.size() && i < kMaxAppDataEntries; ++i) {
    entries.push_back(fmt::format("{} {}", local_piece(usage->app_data[i].label, 40),
                                  format_size(usage->app_data[i].bytes)));
  }
  out += fmt::format(fmt::runtime(kAppDataLine), join(entries, ", "));
}

Result<std::string, std::string> build_pc_part(db::Database& db, std::string_view library_root) {
  std::string out;
  // 1. Drives.
  drive_lines(out);
  // 2. Disk health.
  health_lines(out, db);
  // 3. Last copy.
  last_copy_line(out, db);
  // 4. Biggest programs.
  programs::ProgramRowContext context{std::string(library_root), core::system_drive()};
  auto programs = programs::load_programs(db, std::move(context));
  if (!programs) return tl::make_unexpected(programs.error().text());
  program_lines(out, *programs);
  // 5. Movable programs.
  movable_lines(out, db, *programs);
  // 6. System disk.
  system_disk_lines(out, db);
  // 7. Recent activity.
  auto runs = trash::query_history_runs(db, kRecentRuns);
  // An error here discards the sections already written: the caller gets the error text and no
  // partial description.
  if (!runs) return tl::make_unexpected(runs.error().text());
  for (const auto& run : *runs) {
    out += fmt::format(fmt::runtime(kRunLine), local_piece(run.description, 100));
  }
  // The second defusing also covers values written without local_piece, such as the time of the
  // last copy or a program's drive.
  return text::take_chars(text::defuse_chat_markers(out), kPcFactsMaxChars);
}

}  // namespace

Result<std::string, std::string> describe_pc_state(db::Database& db, std::string_view library_root) {
  // The library root is part of the key because the programs list is loaded with it: the same
  // database under another root needs its own text.
  auto key = std::make_pair(db.file_name(), std::string(library_root));
  {
    std::lock_guard lock(g_cache_mutex);
    auto found = g_cache.find(key);
    // An entry aged 899 s is used again, one aged exactly 900 s is built anew. An expired entry
    // stays in the map until a successful build replaces it.
    if (found != g_cache.end() &&
        os().clock().monotonic() - found->second.made < kPcFactsLifetime) {
      return describe_user_settings(db) + found->second.text;
    }
  }
  auto part = TRY(build_pc_part(db, library_root));
  {
    std::lock_guard lock(g_cache_mutex);
    // A full cache is emptied as a whole, which costs only rebuilding. Refreshing a key already
    // present does not grow the map, so it leaves the other entries alone.
    if (g_cache.size() >= kMaxCachedDatabases && !g_cache.contains(key)) g_cache.clear();
    g_cache[key] = CachedPart{part, os().clock().monotonic()};
  }
  return describe_user_settings(db) + part;
}

}  // namespace quib::assistant
