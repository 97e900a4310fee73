// The table of every named command with its dispatch class and its body where it is built.
#include "commands/registry.h"

#include <algorithm>
#include <array>

#include "commands/account_commands.h"
#include "commands/analysis_commands.h"
#include "commands/assistant_commands.h"
#include "commands/backup_commands.h"
#include "commands/duplicates_commands.h"
#include "commands/history_commands.h"
#include "commands/retire_commands.h"
#include "commands/rule_commands.h"
#include "commands/organizer/album_commands.h"
#include "commands/organizer/organization_commands.h"
#include "commands/organizer/organizer_commands.h"
#include "commands/programs/install_commands.h"
#include "commands/programs/move_commands.h"
#include "commands/programs/programs_commands.h"
#include "commands/programs/removal_commands.h"
#include "commands/settings_commands.h"
#include "commands/shell_commands.h"
#include "commands/space_commands.h"
#include "commands/trash_commands.h"
#include "commands/wizard_commands.h"

namespace quib::commands {

namespace {

// Rows stand in the byte order of std::string_view, which find_command needs for its binary
// search. The underscore (0x5F) comes before the lowercase letters, so album_remove stands before
// albums_overview and organize_now before organizer_overview. A name that is the beginning of
// another comes first, as program_uninstall before program_uninstall_check. The number of rows
// must equal kCommandCount: one row too many does not compile, and one too few leaves an empty
// name at the end, which sorted_and_unique refuses. A body need not be called after its command:
// program_move runs body_program_move_and_review.
constexpr std::array<CommandEntry, kCommandCount> kCommands{{
    {"account_set_sharing", DispatchClass::Task, body_account_set_sharing},
    {"account_sign_in", DispatchClass::Task, body_account_sign_in},
    {"account_sign_out", DispatchClass::Task, body_account_sign_out},
    {"account_status", DispatchClass::Task, body_account_status},
    {"activity_summary", DispatchClass::Task, body_activity_summary},
    {"add_input_folder", DispatchClass::Task, body_add_input_folder},
    {"album_add", DispatchClass::Task, body_album_add},
    {"album_create", DispatchClass::Task, body_album_create},
    {"album_delete_everywhere", DispatchClass::Task, body_album_delete_everywhere},
    {"album_files", DispatchClass::Task, body_album_files},
    {"album_remove", DispatchClass::Task, body_album_remove},
    {"albums_overview", DispatchClass::Task, body_albums_overview},
    {"albums_rebuild", DispatchClass::Task, body_albums_rebuild},
    {"app_info", DispatchClass::Quick, body_app_info},
    {"assistant_ask", DispatchClass::Blocking, body_assistant_ask},
    {"assistant_forget", DispatchClass::Blocking, body_assistant_forget},
    {"assistant_rate", DispatchClass::Blocking, body_assistant_rate},
    {"assistant_state", DispatchClass::Blocking, body_assistant_state},
    {"assistant_warmup", DispatchClass::Blocking, body_assistant_warmup},
    {"background_repair", DispatchClass::Task, body_background_repair},
    {"backup_confirm_deletions", DispatchClass::Task, body_backup_confirm_deletions},
    {"backup_forget", DispatchClass::Task, body_backup_forget},
    {"backup_now", DispatchClass::Task, body_backup_now},
    {"backup_overview", DispatchClass::Task, body_backup_overview},
    {"backup_reject", DispatchClass::Task, body_backup_reject},
    {"backup_save_options", DispatchClass::Task, body_backup_save_options},
    {"backup_use_disk", DispatchClass::Task, body_backup_use_disk},
    {"backup_verify", DispatchClass::Task, body_backup_verify},
    {"big_files", DispatchClass::Task, body_big_files},
    {"cancel_analysis", DispatchClass::Quick, body_cancel_analysis},
    {"clean_now", DispatchClass::Task, body_clean_now},
    {"cleanup_overview", DispatchClass::Task, body_cleanup_overview},
    {"config_export", DispatchClass::Task, body_config_export},
    {"config_import", DispatchClass::Task, body_config_import},
    {"config_preview", DispatchClass::Task, body_config_preview},
    {"delete_trash_items", DispatchClass::Task, body_delete_trash_items},
    {"delete_trash_items_as_admin", DispatchClass::Task, body_delete_trash_items_as_admin},
    {"dev_seed_history", DispatchClass::Task, body_dev_seed_history},
    {"downloaded_installers", DispatchClass::Blocking, body_downloaded_installers},
    {"drives_health", DispatchClass::Task, body_drives_health},
    {"duplicates_find", DispatchClass::Task, body_duplicates_find},
    {"duplicates_remove", DispatchClass::Task, body_duplicates_remove},
    {"duplicates_summary", DispatchClass::Task, body_duplicates_summary},
    {"empty_trash", DispatchClass::Task, body_empty_trash},
    {"feedback_send", DispatchClass::Task, body_feedback_send},
    {"give_back", DispatchClass::Task, body_give_back},
    {"history_actions", DispatchClass::Task, body_history_actions},
    {"history_runs", DispatchClass::Task, body_history_runs},
    {"history_summary", DispatchClass::Task, body_history_summary},
    {"install_plan", DispatchClass::Task, body_install_plan},
    {"install_run", DispatchClass::Blocking, body_install_run},
    {"install_winget", DispatchClass::Task, body_install_winget},
    {"last_analysis", DispatchClass::Quick, body_last_analysis},
    {"launch_install_request", DispatchClass::Quick, body_launch_install_request},
    {"leftovers_remove", DispatchClass::Task, body_leftovers_remove},
    {"leftovers_summary", DispatchClass::Task, body_leftovers_summary},
    {"list_drives", DispatchClass::Quick, body_list_drives},
    {"open_icloud", DispatchClass::Task, body_open_icloud},
    {"organization_connect_phone", DispatchClass::Task, body_organization_connect_phone},
    {"organization_forget_learned", DispatchClass::Task, body_organization_forget_learned},
    {"organization_overview", DispatchClass::Task, body_organization_overview},
    {"organization_rule_preview", DispatchClass::Task, body_organization_rule_preview},
    {"organization_set_auto_distribute", DispatchClass::Task, body_organization_set_auto_distribute},
    {"organization_set_duplicates", DispatchClass::Task, body_organization_set_duplicates},
    {"organization_set_folder_format", DispatchClass::Task, body_organization_set_folder_format},
    {"organization_set_phone", DispatchClass::Task, body_organization_set_phone},
    {"organization_set_root", DispatchClass::Task, body_organization_set_root},
    {"organization_set_rule", DispatchClass::Task, body_organization_set_rule},
    {"organization_set_sorting", DispatchClass::Task, body_organization_set_sorting},
    {"organization_set_switch", DispatchClass::Task, body_organization_set_switch},
    {"organization_sorting_preview", DispatchClass::Task, body_organization_sorting_preview},
    {"organize_now", DispatchClass::Task, body_organize_now},
    {"organizer_overview", DispatchClass::Task, body_organizer_overview},
    {"prepare_test_copy", DispatchClass::Task, body_prepare_test_copy},
    {"program_cleanup", DispatchClass::Task, body_program_cleanup},
    {"program_cleanup_admin", DispatchClass::Task, body_program_cleanup_admin},
    {"program_installations", DispatchClass::Task, body_program_installations},
    {"program_move", DispatchClass::Blocking, body_program_move_and_review},
    {"program_uninstall", DispatchClass::Blocking, body_program_uninstall},
    {"program_uninstall_check", DispatchClass::Task, body_program_uninstall_check},
    {"programs_movable", DispatchClass::Task, body_programs_movable},
    {"programs_overview", DispatchClass::Task, body_programs_overview},
    {"programs_refresh", DispatchClass::Blocking, body_programs_refresh},
    {"recent_organized", DispatchClass::Task, body_recent_organized},
    {"recognition_scan", DispatchClass::Task, body_recognition_scan},
    {"remove_input_folder", DispatchClass::Task, body_remove_input_folder},
    {"restore_trash_items", DispatchClass::Task, body_restore_trash_items},
    {"restore_trash_items_as_admin", DispatchClass::Task, body_restore_trash_items_as_admin},
    {"retire_old_system", DispatchClass::Task, body_retire_old_system},
    {"retire_preview", DispatchClass::Task, body_retire_preview},
    {"reveal_in_explorer", DispatchClass::Quick, body_reveal_in_explorer},
    {"rule_create", DispatchClass::Task, body_rule_create},
    {"rule_delete", DispatchClass::Task, body_rule_delete},
    {"rule_preview", DispatchClass::Task, body_rule_preview},
    {"rule_run_now", DispatchClass::Task, body_rule_run_now},
    {"rule_set_active", DispatchClass::Task, body_rule_set_active},
    {"rule_set_days", DispatchClass::Task, body_rule_set_days},
    {"set_maintenance_hour", DispatchClass::Task, body_set_maintenance_hour},
    {"settings_overview", DispatchClass::Task, body_settings_overview},
    {"settings_save", DispatchClass::Task, body_settings_save},
    {"settings_set_notifications", DispatchClass::Task, body_settings_set_notifications},
    {"space_overview", DispatchClass::Task, body_space_overview},
    {"space_search_duplicates", DispatchClass::Task, body_space_search_duplicates},
    {"start_analysis", DispatchClass::Quick, body_start_analysis},
    {"take_over", DispatchClass::Task, body_take_over},
    {"trash_files", DispatchClass::Task, body_trash_files},
    {"trash_items", DispatchClass::Task, body_trash_items},
    {"undo_action", DispatchClass::Task, body_undo_action},
    {"undo_run", DispatchClass::Task, body_undo_run},
    {"wizard_cleanup_preview", DispatchClass::Task, body_wizard_cleanup_preview},
    {"wizard_finish", DispatchClass::Task, body_wizard_finish},
    {"wizard_state", DispatchClass::Task, body_wizard_state},
    {"wizard_structure", DispatchClass::Task, body_wizard_structure},
}};

// Proves at compile time the order on which find_command depends. Comparing neighbours is enough,
// because "less than" carries over from pair to pair: if each name is smaller than the next, no
// two names anywhere in the table can be equal or out of order.
constexpr bool sorted_and_unique() {
  // Starts at 1 because each step looks back at row i - 1; a table of one row would have nothing
  // to compare and would pass.
  for (std::size_t i = 1; i < kCommands.size(); ++i) {
    // The comparison is strict, so it refuses a repeated name as well as a misplaced one. With
    // rule_create twice in a row, "rule_create" < "rule_create" is false and the check fails; with
    // rule_delete before rule_create it fails in the same way.
    if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
  }
  return true;
}
// A new command put in the wrong place stops the build here instead of becoming a name that the
// search misses at run time. When this fires, move the row to its sorted place, and when rows are
// added or removed, change kCommandCount in the header with them.
static_assert(sorted_and_unique(), "the command table is kept sorted, one row per name");

}  // namespace

// The span points straight at the constant table and copies nothing. The table has static storage,
// so the view stays valid for the life of the program, and its rows cannot be changed through it.
std::span<const CommandEntry> command_table() { return kCommands; }

// The entry is returned whatever its body holds, so a caller that is about to run it has to test
// the body for null as well as the pointer. The name is only read during the call; the result
// points into the table and does not depend on the caller's text.
const CommandEntry* find_command(std::string_view name) {
  // Finds the first row whose name is not less than the one asked for, in about seven comparisons
  // for 113 rows. The comparator takes a row on the left and a plain name on the right, the order
  // in which lower_bound passes them, so no CommandEntry has to be built for the search.
  auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // lower_bound gives a position even when the name is absent, so the row must still be compared.
  // "rule_run" lands on rule_run_now, and an empty name on the first row; both differ and give
  // null. A name after wizard_structure lands on the end, which must be tested first because there
  // is no row there to read.
  if (it == kCommands.end() || it->name != name) return nullptr;
  // Turns the iterator into a plain pointer to the row in the table, which stays valid as long as
  // the table itself.
  return &*it;
}

}  // namespace quib::commands
