// The install commands: the plan of a downloaded installer, the recent downloads, running an
// installer and installing with winget, with the JSON of InstallPlan, DownloadedInstaller and
// InstallResult.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/programs/installer_run.h"

namespace quib::commands {

nlohmann::ordered_json install_plan_json(const programs::InstallPlan& plan);
nlohmann::ordered_json install_result_json(const programs::InstallResult& result);

Answer install_plan(const AppPaths& paths, const std::optional<std::string>& file);
Answer downloaded_installers(const AppPaths& paths);
Answer install_run(const AppPaths& paths, std::string_view file, const std::optional<std::string>& download_id);
Answer install_winget(const AppPaths& paths, std::string_view query);

Answer body_install_plan(const Call& call);
Answer body_downloaded_installers(const Call& call);
Answer body_install_run(const Call& call);
Answer body_install_winget(const Call& call);

}  // namespace quib::commands
