// One wrapper per command that the interface invokes: each passes its argument object to the
// core unchanged and returns the reply unchanged (or the rejection with the error text).
import { invoke } from './bridge.js';

// Drives and the application shell.
export const listDrives = () => invoke('list_drives');
export const appInfo = () => invoke('app_info');

// Journal, history and trash.
export const historyRuns = (limit) => invoke('history_runs', { limit });
export const historyActions = (runId) => invoke('history_actions', { runId });
export const historySummary = () => invoke('history_summary');
export const trashItems = () => invoke('trash_items');
export const restoreTrashItems = (ids) => invoke('restore_trash_items', { ids });
export const restoreTrashItemsAsAdmin = (ids) => invoke('restore_trash_items_as_admin', { ids });
export const deleteTrashItems = (ids) => invoke('delete_trash_items', { ids });
export const deleteTrashItemsAsAdmin = (ids) => invoke('delete_trash_items_as_admin', { ids });

// Space and cleanup.
export const cleanNow = () => invoke('clean_now');

// Organizer.
export const organizationOverview = () => invoke('organization_overview');
export const organizationSetRoot = (root) => invoke('organization_set_root', { root });
export const organizationSetRule = (key, days) => invoke('organization_set_rule', { key, days });
export const organizationRulePreview = (key, days) =>
  invoke('organization_rule_preview', { key, days });
export const organizationSetSwitch = (name, on) => invoke('organization_set_switch', { name, on });
export const organizationSetSorting = (video, sorting) =>
  invoke('organization_set_sorting', { video, sorting });
export const organizationSortingPreview = (video, sorting) =>
  invoke('organization_sorting_preview', { video, sorting });
export const organizationSetFolderFormat = (template) =>
  invoke('organization_set_folder_format', { template });
export const organizationSetPhone = (phone) => invoke('organization_set_phone', { phone });
export const organizationConnectPhone = () => invoke('organization_connect_phone');
export const organizationForgetLearned = (rule, extension) =>
  invoke('organization_forget_learned', { rule, extension });
export const organizationSetDuplicates = (on) => invoke('organization_set_duplicates', { on });
export const organizationSetAutoDistribute = (on) =>
  invoke('organization_set_auto_distribute', { on });
export const organizerOverview = (target) => invoke('organizer_overview', { target });
export const addInputFolder = (path) => invoke('add_input_folder', { path });
export const removeInputFolder = (path) => invoke('remove_input_folder', { path });

// Installed programs.
export const programsOverview = () => invoke('programs_overview');
export const programsRefresh = (automatic = false) => invoke('programs_refresh', { automatic });
export const programInstallations = () => invoke('program_installations');

// Program removal and moving.
export const programsMovable = () => invoke('programs_movable');
export const programMove = (key, allowReinstall) =>
  invoke('program_move', { key, allowReinstall });
export const programUninstall = (key) => invoke('program_uninstall', { key });
export const programUninstallCheck = (key) => invoke('program_uninstall_check', { key });
export const programCleanup = (folders) => invoke('program_cleanup', { folders });
export const programCleanupAdmin = () => invoke('program_cleanup_admin');

// Disk backup.
export const backupOverview = () => invoke('backup_overview');
export const backupNow = () => invoke('backup_now');
export const backupUseDisk = (serial) => invoke('backup_use_disk', { serial });
export const backupReject = (serial) => invoke('backup_reject', { serial });
export const backupForget = () => invoke('backup_forget');
export const backupVerify = () => invoke('backup_verify');
// The user's word that the `files` files the last copy held back were deleted.
export const backupConfirmDeletions = (files) => invoke('backup_confirm_deletions', { files });

// Maintenance, status and health.
export const settingsOverview = () => invoke('settings_overview');
export const settingsSetNotifications = (on) => invoke('settings_set_notifications', { on });
export const drivesHealth = (deviceChanged = false) => invoke('drives_health', { deviceChanged });
export const backgroundRepair = () => invoke('background_repair');

// Assistant.
export const assistantState = () => invoke('assistant_state');
export const assistantAsk = (question) => invoke('assistant_ask', { question });
export const assistantRate = (id, useful) => invoke('assistant_rate', { id, useful });
export const assistantForget = () => invoke('assistant_forget');
export const assistantWarmup = () => invoke('assistant_warmup');

// Account and feedback.
export const accountStatus = () => invoke('account_status');
export const accountSignIn = () => invoke('account_sign_in');
export const accountSignOut = () => invoke('account_sign_out');
export const accountSetSharing = (on) => invoke('account_set_sharing', { on });
export const feedbackSend = (feedback) => invoke('feedback_send', { feedback });

// First-run setup and configuration transfer.
export const wizardState = () => invoke('wizard_state');
export const wizardCleanupPreview = (key, days) => invoke('wizard_cleanup_preview', { key, days });
export const wizardFinish = (choices, takeOver, config = null) =>
  invoke('wizard_finish', { choices, takeOver, config });
export const recognitionScan = () => invoke('recognition_scan');
export const openIcloud = () => invoke('open_icloud');
export const configExport = (path) => invoke('config_export', { path });
// With the wizard's `choices`, the preview is made onto their root against the rules and
// thresholds as its finish stores them before it imports the file.
export const configPreview = (path, root = null, choices = null) =>
  invoke('config_preview', { path, root: root ?? null, choices: choices ?? null });
export const configImport = (path, root = null) =>
  invoke('config_import', { path, root: root ?? null });
