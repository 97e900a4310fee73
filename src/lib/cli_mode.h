// The command-line modes: the fixed order in which the entry point looks for them before any
// window or host exists.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace quib::app
