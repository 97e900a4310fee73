// Finishing the first-run wizard: the user's choices stored in one transaction, then the
// background work handed to the program's own scheduled tasks through an elevated task order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/settings/backup_records.h"
#include "core/settings/typed_settings.h"
#include "core/wizard/config_import.h"
#include "core/wizard/wizard_rules.h"
#include "db/database.h"

namespace quib::wizard {

inline constexpr std::string_view kStructureFailed = "No se pudo crear la estructura en {}: {}.";
inline constexpr std::string_view kBridgeFailed = "No se pudo crear {}: {}.";
inline constexpr std::string_view kTaskNotCreated = "Windows no ha creado la tarea de Quib.";

struct WizardFinish {
  std::uint32_t folders_created = 0;
  bool background = false;  // the maintenance task is registered, enabled and was started
  std::optional<std::string> background_error;
  std::optional<ImportResult> imported;  // the configuration file's import, when one was given
  bool operator==(const WizardFinish&) const = default;
};

// Stores the choices; the number of library folders created. In this order: the root must pass
// check_library_root and the bridge check_bridge_folder, before anything is made; the library
// structure is completed (kStructureFailed with the root and the disk error; the folders made
// stay); then in one transaction: the root saved, the bridge created with its parents
// (kBridgeFailed) and registered as an input folder, the built-in rules seeded and every rule
// choice applied, the thresholds saved, the copy options saved when given, the completion mark
// stored. Any failure there rolls everything back and answers its text.
// With `config`, a configuration file to import onto the root: it is read and checked
// (read_config_file, plan_import) before anything is made, and imported inside the same
// transaction after the choices, so the wizard is marked done with the whole file applied or
// not at all; its result goes to `imported` when given.
Result<std::uint32_t, std::string> finish_wizard(db::Database& db, const Choices& choices,
                                                 const std::optional<std::string>& config = {},
                                                 std::optional<ImportResult>* imported = nullptr);

// The command's whole work on `db`, the connection to the database at `db_path`: finish_wizard,
// then the background. When one of the previous system's tasks is enabled and `take_over` is false,
// nothing more. Else the elevated task order "tomar" runs for this user at the maintenance time;
// when the maintenance task is then enabled the program acts on the real folders and the task is
// started at once (its failure ignored). A failed order, or a task that is not there afterwards
// (kTaskNotCreated), is told in background_error with the choices kept. finish_wizard's text and
// the errors of the executable's path, the maintenance time and the switch are the errors.
// With `config`, the file is imported by finish_wizard before the background work, so the
// tasks are registered at the file's maintenance time.
Result<WizardFinish, std::string> wizard_finish(db::Database& db, std::string_view db_path,
                                                const Choices& choices, bool take_over,
                                                const std::optional<std::string>& config = {});

}  // namespace quib::wizard
