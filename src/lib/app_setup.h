// The set-up of the application before it serves any command: the data folder, the database
// check, the start-up housekeeping, the background threads and the four shared states.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "lib/application.h"

namespace quib::app {

inline constexpr std::string_view kDataFolderName = "app.quib.desktop";
inline constexpr std::string_view kDatabaseFileName = "quib.db";
inline constexpr std::string_view kStartupMaintenanceFailed = "Mantenimiento al arrancar: {}";
inline constexpr std::string_view kConversationFailed = "Conversación de la IA: {}";

// What a front end may set otherwise than the built program: quib-web's --ai-config gives the
// assistant another AI configuration (the JSON text of a file) than the one built in.
struct SetupOptions {
  std::optional<std::string> ai_config_text;
};

// The data folder, %APPDATA%\app.quib.desktop: the user's roaming application data joined with
// kDataFolderName (not created here); the error's text when that known folder cannot be
// resolved.
tl::expected<std::string, std::string> data_folder();

// Runs the set-up steps in order on the calling thread and registers the states `db`, `paths`
// and `control` (and `watcher` once the organizer exists), and `assistant`. Fails with the text of the step that
// failed: the data folder cannot be resolved or created, or the database cannot be opened,
// migrated or repaired, or is newer than this program. The other steps never end the start.
tl::expected<void, std::string> app_setup(Application& app, const SetupOptions& options = {});

// Removes the obsolete folder "iconos" beside the database with everything in it, when it is a
// real folder (not a link). Every failure is ignored.
void remove_old_icon_cache(std::string_view db_path);

}  // namespace quib::app
