// The set-up steps, in their fixed order. Steps whose work belongs to areas that are not part
// of the program yet are kept in place as marked comments, so the order stays visible.
#include "lib/app_setup.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/win_path.h"
#include "commands/assistant_commands.h"
#include "commands/organizer/organizer_thread.h"
#include "core/assistant/conversation.h"
#include "core/changes/data_watcher.h"
#include "core/changes/programs_poller.h"
#include "core/maintenance/notify.h"
#include "core/rules/learned.h"
#include "core/trash/startup_maintenance.h"
#include "db/backup.h"
#include "db/integrity.h"
#include "db/local_time.h"
#include "lib/events.h"
#include "platform/platform.h"

namespace quib::app {

namespace {

// Removes a folder tree without following links: a link is removed itself.
void remove_tree(std::string_view path) {
  auto entries = os().files().list(path);
  if (entries) {
    for (const auto& entry : *entries) {
      std::string child = winpath::join(path, entry.name);
      if (entry.stat.is_directory() && !entry.stat.is_reparse_point()) {
        remove_tree(child);
      } else if (entry.stat.is_directory()) {
        (void)os().files().remove_directory(child);
      } else {
        (void)os().files().delete_file(child);
      }
    }
  }
  (void)os().files().remove_directory(path);
}

void report_spawn_failure() {
  std::fprintf(stderr, "%s\n", std::string(kSpawnFailed).c_str());
  std::exit(1);
}

}  // namespace

void remove_old_icon_cache(std::string_view db_path) {
  auto folder = winpath::parent(db_path);
  if (!folder) return;
  std::string icons = winpath::join(*folder, "iconos");
  auto st = os().files().stat(icons, platform::Follow::NoLinks);
  if (!st || !st->is_directory() || st->is_reparse_point()) return;
  remove_tree(icons);
}

tl::expected<std::string, std::string> data_folder() {
  auto roaming = os().env().known_folder(platform::KnownFolder::RoamingAppData);
  if (!roaming) return tl::make_unexpected(roaming.error().text());
  return winpath::join(*roaming, kDataFolderName);
}

tl::expected<void, std::string> app_setup(Application& app, const SetupOptions& options) {
  // A file taken back out of the trash teaches the cleanup rule that removed it an exception.
  trash::set_learn_from_restored_item(rules::learn_for_restore);

  // 1-3. The data folder and the database path.
  auto resolved = data_folder();
  if (!resolved) return tl::make_unexpected(std::move(resolved).error());
  std::string data_dir = std::move(*resolved);
  if (auto made = platform::create_directories(os().files(), data_dir); !made) {
    return tl::make_unexpected(made.error().text());
  }
  std::string db_path = winpath::join(data_dir, kDatabaseFileName);

  // 4. The start-up database check.
  auto checked = db::check_database_at_startup(db_path);
  if (!checked) return tl::make_unexpected(checked.error().text());

  // 5. After a repair, the user is told what was restored.
  if (checked->repair) maintenance::notify_database_repaired(checked->repair->backup_date);

  // 6. The last assistant conversation goes into the assistant's memory and a fresh one
  //    begins; a failure keeps both and the start goes on.
  if (auto handed = assistant::start_new_conversation(checked->db); !handed) {
    std::fprintf(stderr, "%s\n",
                 fmt::format(fmt::runtime(kConversationFailed), handed.error()).c_str());
  }

  // 7-8. Start-up housekeeping; results unused.
  (void)db::prune_damaged_copies(db_path, db::local_now());
  remove_old_icon_cache(db_path);

  // 9. `db`.
  app.states().manage(std::make_shared<commands::StartupDb>(std::move(checked->db)));

  // 10. The start-up maintenance thread: recovery (under the maintenance lock when it is free)
  //     and the automatic emptying of the trash, while the interface is already usable.
  try {
    app.add_background_thread(std::jthread([db_path] {
      auto done = trash::run_startup_maintenance(db_path);
      if (!done) {
        std::fprintf(stderr, "%s\n",
                     fmt::format(fmt::runtime(kStartupMaintenanceFailed), done.error()).c_str());
      }
    }));
  } catch (const std::system_error&) {
    report_spawn_failure();
  }

  // 11. The organizer thread and its input-folder watcher, and the state `watcher`.
  auto organizer = commands::spawn_organizer(
      app.emitter(), db_path, [&app](std::jthread thread) { app.add_background_thread(std::move(thread)); });
  if (!organizer) return tl::make_unexpected(organizer.error());
  app.states().manage(std::move(*organizer));

  // 12. The change watchers: the programs poller, then the database watcher.
  try {
    app.add_background_thread(std::jthread([emit = app.emitter()](std::stop_token stop) {
      changes::run_programs_poller(
          stop, [&](const std::vector<std::string>& s) { emit_data_changed(emit, s); });
    }));
    app.add_background_thread(std::jthread([emit = app.emitter(), db_path](std::stop_token stop) {
      changes::run_data_change_watcher(
          stop, db_path, [&](const std::vector<std::string>& s) { emit_data_changed(emit, s); });
    }));
  } catch (const std::system_error&) {
    report_spawn_failure();
  }

  // 13-14. `paths` and `control`.
  app.states().manage(std::make_shared<commands::AppPaths>(commands::AppPaths{db_path}));
  app.states().manage(std::make_shared<commands::AnalysisControl>());
  // `assistant`: the AI service the assistant's commands use.
  commands::AssistantService assistant;
  if (options.ai_config_text) assistant.ai.config_text = *options.ai_config_text;
  app.states().manage(std::make_shared<commands::AssistantService>(std::move(assistant)));
  return {};
}

}  // namespace quib::app
