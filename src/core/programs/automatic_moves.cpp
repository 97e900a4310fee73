// The install advice and the queue of automatic moves kept in ajustes.
#include "core/programs/automatic_moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/win_path.h"
#include "core/json/json_in.h"
#include "core/programs/inventory_refresh.h"
#include "core/programs/program_records.h"
#include "core/settings/typed_settings.h"

namespace quib::programs {
namespace {

// SQLITE_DONE: the error of a read that found no row.
constexpr int kSqliteDone = 101;

// duration_cast cuts towards zero, so fractions of a second are lost; queue times and ages are
// compared in whole seconds.
std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

db::SqlResult<std::vector<std::string>> record_install_advice(
    db::Database& db, const std::vector<std::string>& keys, std::string_view library_root,
    std::string_view system_drive, std::chrono::system_clock::time_point now) {
  // The stored setting counts in the setting's own unit, so it is multiplied by that unit before
  // location_advice compares it with a program's size.
  const std::uint64_t big = settings::read_size_setting(db, settings::kBigProgramThreshold) *
                            settings::kBigProgramThreshold.unit;
  const std::string applications = winpath::join(library_root, "Aplicaciones");
  std::vector<std::string> texts;
  for (const auto& key : keys) {
    auto row = query_program_summary_row(db, key);
    if (!row) {
      if (row.error().primary == kSqliteDone) continue;  // no such program: nothing to say
      return tl::make_unexpected(row.error());
    }
    if (row->origin == "tienda") continue;
    if (location_advice(row->size, row->path, row->drive, library_root, system_drive, big) !=
        LocationAdvice::OutsideApplications) {
      continue;
    }
    std::string advice = fmt::format(fmt::runtime(kAdviceOutside), row->name,
                                     row->path.value_or(""), applications);
    // The event is written before its text is kept, so a returned text always has its event. The
    // first failure ends the loop, and this function opens no transaction around the events.
    TRY(add_program_event(db, now, "aviso", row->name, advice));
    texts.push_back(std::move(advice));
  }
  return texts;
}

std::vector<PendingMove> load_pending_moves(db::Database& db) {
  auto stored = read_setting_value(db, kPendingMovesKey);
  if (!stored) return {};
  // With exceptions turned off, malformed text parses to a discarded value. That is no array, so
  // the next check covers it too.
  auto doc = nlohmann::json::parse(*stored, nullptr, false);
  if (!doc.is_array()) return {};
  std::vector<PendingMove> moves;
  for (const auto& item : doc) {
    // One bad item discards the whole list: [["a",5],["b"]] loads as empty, not as the single item
    // "a".
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() ||
        !item[1].is_number_integer()) {
      return {};
    }
    moves.push_back({item[0].get<std::string>(), item[1].get<std::int64_t>()});
  }
  return moves;
}

db::SqlResult<void> save_pending_moves(db::Database& db, const std::vector<PendingMove>& moves) {
  // Starting from an explicit array makes an empty list dump as [] and not as null.
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& move : moves) doc.push_back({move.key, move.queued});
  return write_setting_value(db, kPendingMovesKey, doc.dump());
}

db::SqlResult<void> update_pending_moves(db::Database& db, const std::vector<std::string>& keys,
                                         std::chrono::system_clock::time_point now) {
  if (keys.empty()) return {};
  std::vector<PendingMove> moves = load_pending_moves(db);
  // Older items of these keys go first, so a program queued again starts a new age and moves to
  // the end of the list.
  std::erase_if(moves, [&keys](const PendingMove& move) {
    return std::find(keys.begin(), keys.end(), move.key) != keys.end();
  });
  for (const auto& key : keys) moves.push_back({key, unix_seconds(now)});
  return save_pending_moves(db, moves);
}

void keep_recent_pending_moves(std::vector<PendingMove>& moves,
                               std::chrono::system_clock::time_point now) {
  const std::int64_t at = unix_seconds(now);
  std::erase_if(moves, [at](const PendingMove& move) {
    // The limit itself counts as expired: with a lifetime of 172800, an item queued at 1000 stays
    // at 173799 and goes at 173800. A queue time later than `now` gives a negative age and is
    // kept.
    return at - move.queued >= kPendingMoveLifetime.count();
  });
}

bool folder_shared_with_other_program(const std::vector<UninstallEntry>& entries,
                                      const ProgramEntry& program,
                                      const std::vector<std::string>& folder_components) {
  for (const auto& entry : entries) {
    // The program's own entry names the same folder and would otherwise count as sharing.
    if (entry.key == program.key) continue;
    auto folder = clean_install_location(entry.install_location);
    if (!folder) continue;
    const auto parts = winpath::lowercase_components(*folder);
    // Both directions are tested because either folder may contain the other. `folder_components`
    // must arrive lower-cased, as `parts` is, or equal folders would look different.
    if (winpath::components_start_with(parts, folder_components) ||
        winpath::components_start_with(folder_components, parts)) {
      return true;
    }
  }
  return false;
}

std::string windows_error_text(const OsError& error) {
  // Padded to eight digits, so code 5 reads 0x00000005.
  const std::string hresult = fmt::format("0x{:08X}", error.code);
  if (error.message.empty()) return hresult;
  return fmt::format("{} ({})", error.message, hresult);
}

}  // namespace quib::programs
