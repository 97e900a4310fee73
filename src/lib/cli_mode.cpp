// The command-line mode dispatcher. Each mode joins the table at its place when it is built.
#include "lib/cli_mode.h"

#include <array>
#include <charconv>
#include <unordered_set>

#include "base/cli_args.h"
#include "base/text.h"
#include "base/win_path.h"
#include "commands/trash_commands.h"
#include "core/programs/program_move.h"
#include "core/trash/restore.h"
#include "db/db_path.h"
#include "db/open.h"

namespace quib::app {

namespace {

// The value after the first argument equal to `flag`: empty text when the flag is last; nothing
// when the flag is absent.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    return i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return std::nullopt;
}

// "--mover-programa FOLDER DESTINATION --db PATH": the elevated linked-folder move.
std::optional<int> move_program_mode(const std::vector<std::string>& args) {
  if (!flag_value(args, programs::kMoveFlag)) return std::nullopt;
  return programs::move_program_mode(args, db::db_path_from_args(args));
}

std::optional<int> restore_trash_mode(const std::vector<std::string>& args) {
  auto list = flag_value(args, commands::kRestoreTrashFlag);
  if (!list) return std::nullopt;
  return trash_admin_cli(args, *list, TrashAdminOrder::Restore);
}

std::optional<int> delete_trash_mode(const std::vector<std::string>& args) {
  auto list = flag_value(args, commands::kDeleteTrashFlag);
  if (!list) return std::nullopt;
  return trash_admin_cli(args, *list, TrashAdminOrder::Delete);
}

constexpr std::array<CliMode, 11> kModes{{
    {"--copia", nullptr},
    {"--disco-conectado", nullptr},
    {"--tareas", nullptr},
    {"--actualizar-tareas", nullptr},
    {"--quitar-tareas", nullptr},
    {"--limpiar-restos", nullptr},
    {"--mover-programa", move_program_mode},
    {"--restaurar-papelera", restore_trash_mode},
    {"--eliminar-papelera", delete_trash_mode},
    {"--mantenimiento", nullptr},
    {"--limpieza-sistema", nullptr},
}};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::span<const CliMode> cli_modes() { return kModes; }

CliOutcome run_cli_mode(const std::vector<std::string>& args) {
  for (const CliMode& mode : kModes) {
    if (mode.run == nullptr) continue;
    if (auto code = mode.run(args)) return CliOutcome{true, *code};
  }
  return CliOutcome{false, 1};
}

bool validate_cli_text(std::string_view text) { return quib::validate_cli_text(text); }

bool validate_cli_folder(std::string_view path) { return quib::validate_cli_folder(path); }

bool is_db_path_arg(std::string_view path) { return quib::is_db_path_arg(path); }

std::vector<std::int64_t> parse_trash_ids(std::string_view list) {
  std::vector<std::int64_t> ids;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view piece = trim_blanks(list.substr(0, comma));
    bool digits = !piece.empty();
    for (char c : piece) digits = digits && c >= '0' && c <= '9';
    std::int64_t value = 0;
    if (digits) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && end == piece.data() + piece.size() && value > 0) {
        ids.push_back(value);
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

int trash_admin_cli(const std::vector<std::string>& args, std::string_view id_list,
                    TrashAdminOrder order) {
  std::string db_path = db::db_path_from_args(args);
  if (!is_db_path_arg(db_path)) return 3;
  std::vector<std::int64_t> ids = parse_trash_ids(id_list);

  // A run with administrator rights creates no database where the user names one.
  auto connection = db::open_database(db_path, db::OpenMode::ExistingOnly);
  if (!connection) return 1;
  auto context = trash::open_elevated_trash(*connection);
  if (!context) return 1;

  Result<trash::BulkResult> result = trash::BulkResult{};
  if (order == TrashAdminOrder::Restore) {
    result = trash::restore_trash_entries(*context, ids);
  } else {
    auto live = trash::list_trash_entries(*context);
    if (!live) return 1;
    std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    std::vector<trash::TrashEntry> chosen;
    for (trash::TrashEntry& entry : *live) {
      if (wanted.contains(entry.id)) chosen.push_back(std::move(entry));
    }
    result = trash::delete_trash_entries(*context, chosen, trash::RunOrigin::Manual,
                                         commands::kRunDeleteFromTrash,
                                         commands::kMotiveDeleteFromTrash);
  }
  if (!result) return 1;
  return result->failed > 0 ? 2 : 0;
}

}  // namespace quib::app
