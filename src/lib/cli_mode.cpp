// The command-line mode dispatcher. Each mode joins the table at its place when it is built.
#include "lib/cli_mode.h"

#include <array>

namespace quib::app {

namespace {

constexpr std::array<CliMode, 11> kModes{{
    {"--copia", nullptr},
    {"--disco-conectado", nullptr},
    {"--tareas", nullptr},
    {"--actualizar-tareas", nullptr},
    {"--quitar-tareas", nullptr},
    {"--limpiar-restos", nullptr},
    {"--mover-programa", nullptr},
    {"--restaurar-papelera", nullptr},
    {"--eliminar-papelera", nullptr},
    {"--mantenimiento", nullptr},
    {"--limpieza-sistema", nullptr},
}};

}  // namespace

std::span<const CliMode> cli_modes() { return kModes; }

CliOutcome run_cli_mode(const std::vector<std::string>& args) {
  for (const CliMode& mode : kModes) {
    if (mode.run == nullptr) continue;
    if (auto code = mode.run(args)) return CliOutcome{true, *code};
  }
  return CliOutcome{false, 1};
}

}  // namespace quib::app
