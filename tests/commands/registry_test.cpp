// The command registry: the whole list of names with their dispatch classes.
#include "commands/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quib::commands {
namespace {

// The expected classes are written out by hand in three sets, and the test walks the real table
// against them. A new command therefore needs its name in exactly one set and a higher total
// below; a command that changes class has to move from one set to another.
TEST(CommandRegistry, ListsEveryCommandOnceWithItsClass) {
  // These seven names must carry DispatchClass::Quick. This set is consulted first when the
  // expected class is worked out, so a name also present in another set would still be expected as
  // Quick.
  const std::set<std::string> quick = {
      "cancel_analysis", "start_analysis",     "last_analysis",         "list_drives",
      "app_info",        "reveal_in_explorer", "launch_install_request"};
  // The class cannot be told from a name's prefix: program_uninstall is here while
  // program_uninstall_check is a task, and install_run is here while install_plan is a task. Check
  // each name by itself when moving one.
  const std::set<std::string> blocking = {
      "assistant_state",  "assistant_ask",        "assistant_rate",    "assistant_forget",
      "assistant_warmup", "program_move",         "program_uninstall", "programs_refresh",
      "install_run",      "downloaded_installers"};
  // Kept in alphabetical order, one name per line, which makes a repeated or misplaced name easy
  // to spot. A std::set drops a repeat silently, so only the total below would show it.
  const std::set<std::string> tasks = {"account_set_sharing",
                                       "account_sign_in",
                                       "account_sign_out",
                                       "account_status",
                                       "activity_summary",
                                       "add_input_folder",
                                       "album_add",
                                       "album_create",
                                       "album_delete_everywhere",
                                       "album_files",
                                       "album_remove",
                                       "albums_overview",
                                       "albums_rebuild",
                                       "background_repair",
                                       "backup_confirm_deletions",
                                       "backup_forget",
                                       "backup_now",
                                       "backup_overview",
                                       "backup_reject",
                                       "backup_save_options",
                                       "backup_use_disk",
                                       "backup_verify",
                                       "big_files",
                                       "clean_now",
                                       "cleanup_overview",
                                       "config_export",
                                       "config_import",
                                       "config_preview",
                                       "delete_trash_items",
                                       "delete_trash_items_as_admin",
                                       "dev_seed_history",
                                       "drives_health",
                                       "duplicates_find",
                                       "duplicates_remove",
                                       "duplicates_summary",
                                       "empty_trash",
                                       "feedback_send",
                                       "give_back",
                                       "history_actions",
                                       "history_runs",
                                       "history_summary",
                                       "install_plan",
                                       "install_winget",
                                       "leftovers_remove",
                                       "leftovers_summary",
                                       "open_icloud",
                                       "organization_connect_phone",
                                       "organization_forget_learned",
                                       "organization_overview",
                                       "organization_rule_preview",
                                       "organization_set_auto_distribute",
                                       "organization_set_duplicates",
                                       "organization_set_folder_format",
                                       "organization_set_phone",
                                       "organization_set_root",
                                       "organization_set_rule",
                                       "organization_set_sorting",
                                       "organization_set_switch",
                                       "organization_sorting_preview",
                                       "organize_now",
                                       "organizer_overview",
                                       "prepare_test_copy",
                                       "program_cleanup",
                                       "program_cleanup_admin",
                                       "program_installations",
                                       "program_uninstall_check",
                                       "programs_movable",
                                       "programs_overview",
                                       "recent_organized",
                                       "recognition_scan",
                                       "remove_input_folder",
                                       "restore_trash_items",
                                       "restore_trash_items_as_admin",
                                       "retire_old_system",
                                       "retire_preview",
                                       "rule_create",
                                       "rule_delete",
                                       "rule_preview",
                                       "rule_run_now",
                                       "rule_set_active",
                                       "rule_set_days",
                                       "set_maintenance_hour",
                                       "settings_overview",
                                       "settings_save",
                                       "settings_set_notifications",
                                       "space_overview",
                                       "space_search_duplicates",
                                       "take_over",
                                       "trash_files",
                                       "trash_items",
                                       "undo_action",
                                       "undo_run",
                                       "wizard_cleanup_preview",
                                       "wizard_finish",
                                       "wizard_state",
                                       "wizard_structure"};
  // Guards the sets themselves before they are used as the reference: 7 quick + 10 blocking + 96
  // tasks = 113. A name written twice in one set lowers the sum, and one copied into a second set
  // raises it. ASSERT stops here, since comparing the table with wrong lists would only add noise.
  ASSERT_EQ(quick.size() + blocking.size() + tasks.size(), 113u);

  std::set<std::string> seen;
  // The reference matters: the address of `entry` is compared below, and a copy made by the loop
  // would never have the address of the table's own element.
  for (const CommandEntry& entry : command_table()) {
    std::string name(entry.name);
    // insert() reports false in `second` when the name was already there, so a command registered
    // twice fails at its second entry. EXPECT lets the loop go on and name every offender in one
    // run.
    EXPECT_TRUE(seen.insert(name).second) << name;
    // Task is what remains when a name is in neither of the first two sets, so an unlisted name
    // also ends up expected as Task.
    DispatchClass expected = quick.contains(name)      ? DispatchClass::Quick
                             : blocking.contains(name) ? DispatchClass::Blocking
                                                       : DispatchClass::Task;
    // Closes that gap: an unlisted command registered as Task would pass the class comparison, and
    // this line is what reports it.
    EXPECT_TRUE(quick.contains(name) || blocking.contains(name) || tasks.contains(name)) << name;
    EXPECT_EQ(entry.dispatch, expected) << name;
    // The lookup must return the table's own entry, not merely one with an equal name. With a
    // repeated name, a lookup that gives one result per name would fail for one of the two
    // entries.
    EXPECT_EQ(find_command(name), &entry);
  }
  // `seen` holds distinct names, so a repeated entry adds nothing to it and leaves it short of the
  // constant.
  EXPECT_EQ(seen.size(), kCommandCount);
  // Lookup is exact: neither a change of case nor a trailing space is forgiven, and an unknown
  // name gives a null pointer, which callers have to check for.
  EXPECT_EQ(find_command("App_Info"), nullptr);
  EXPECT_EQ(find_command("app_info "), nullptr);
}

}  // namespace
}  // namespace quib::commands
