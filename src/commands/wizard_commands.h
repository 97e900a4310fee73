// The first-run commands: the wizard's state, its folder structure, the recognition scan and the
// finish; the configuration's export, preview and import. Each decodes, calls the wizard's
// engine and answers with its JSON record.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/organizer/locations.h"
#include "core/wizard/config_import.h"
#include "core/wizard/wizard_finish.h"
#include "core/wizard/wizard_state.h"

namespace quib::commands {

// {"done","drives","suggestedRoot","structure","bridge","icloudFound","rules","thresholds",
// "reference"}; a structure path that is not UTF-8 fails it with the structure's text.
tl::expected<nlohmann::ordered_json, std::string> wizard_state_json(
    const wizard::WizardState& state);
// {"screenshotsDays","downloadsDays","recycleBinDays","bigProgramGb","bigInstallerMb",
// "lowSpaceGb"[,"bridge"],"copyEveryHours","copyKeepDays","copyExcluded"}: null for what is not
// given and for an infinite day count; "bridge" only when the key appeared.
nlohmann::ordered_json previous_system_config_json(const wizard::PreviousSystemConfig& config);
// {"disks","external","dataRoot","windowsFolders","media","cloud","backupDisk"}.
nlohmann::ordered_json recognition_scan_json(const organizer::RecognitionScan& scan);
// {"foldersCreated","background","backgroundError","imported"} (the import's result or null).
nlohmann::ordered_json wizard_finish_json(const wizard::WizardFinish& finish);
// {"exportedAt","fromRoot","root","rules","foldersToCreate","inputs","maintenanceHour",
// "thresholds","albums","photos","photosFound","skippedRules","changesMaintenanceHour",
// "changesThresholds","backup"}; a rule {"name","active","days","change","key","activeBefore",
// "daysBefore"} and, for a rule of the user, "folders" and "action".
nlohmann::ordered_json config_preview_json(const wizard::ConfigPreview& preview);
// {"foldersCreated","rules","albumPhotos","maintenanceHourChanged","thresholdsChanged"}.
nlohmann::ordered_json import_result_json(const wizard::ImportResult& result);

// Choices {"root","bridge","rules","thresholds","copy"} (bridge and copy may be missing or
// null), or an array of the five values in that order.
Read<wizard::Choices> read_choices(const JsonIn& in);

Answer body_wizard_state(const Call& call);
Answer body_wizard_structure(const Call& call);
Answer body_recognition_scan(const Call& call);
Answer body_wizard_finish(const Call& call);
Answer body_wizard_cleanup_preview(const Call& call);
Answer body_config_export(const Call& call);
Answer body_config_preview(const Call& call);
Answer body_config_import(const Call& call);

}  // namespace quib::commands
