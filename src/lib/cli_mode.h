// The command-line modes: the fixed order in which the entry point looks for them before any
// window or host exists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli_args.h"
#include "db/db_path.h"

namespace quib::app {

struct CliOutcome {
  bool handled = false;  // a mode was found and ran
  int code = 1;          // its exit code; meaningless when not handled
};

// One mode: runs and gives its exit code when its flag is in the arguments, nothing otherwise.
using CliModeFn = std::optional<int> (*)(const std::vector<std::string>& args);

struct CliMode {
  std::string_view flag;  // the flag the step looks for (for reading the table)
  CliModeFn run;          // null while the mode is not built: the step is skipped
};

// The modes in their fixed order: --copia, --disco-conectado, --tareas, --actualizar-tareas,
// --quitar-tareas, --limpiar-restos, --mover-programa, --restaurar-papelera,
// --eliminar-papelera, --mantenimiento, --limpieza-sistema.
std::span<const CliMode> cli_modes();

// Looks for the modes in order over the whole argument list (the program path first) and runs
// the first found on the calling thread. Not handled when no mode matched.
CliOutcome run_cli_mode(const std::vector<std::string>& args);

// The checks of the modes' texts and paths (base/cli_args.h, where the commands that start an
// elevated copy reach them too).
using ::quib::is_db_path_arg;
using ::quib::validate_cli_folder;
using ::quib::validate_cli_text;

// The ids of a trash mode's list: the text split at every ",", each piece trimmed of spaces
// and tabs; only pieces that are positive decimal integers (digits only, within 64 bits) are
// kept, in their order.
std::vector<std::int64_t> parse_trash_ids(std::string_view list);

enum class TrashAdminOrder { Restore, Delete };

// The elevated trash modes. The database path ("--db", else the default) must pass
// is_db_path_arg, else 3. Opens the database, which must exist, and the elevated trash context
// (open_elevated_trash) (either failing: 1). Restore: restore_trash_entries with the ids, which
// checks each entry again right before it acts. Delete: the live entries among the ids,
// administrator places included, deleted for good in one manual run "Eliminar de la papelera de
// Quib" (reading them failing: 1). The run failing as a whole: 1; an item failed: 2; else 0.
int trash_admin_cli(const std::vector<std::string>& args, std::string_view id_list,
                    TrashAdminOrder order);

}  // namespace quib::app
