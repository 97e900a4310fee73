// The task scheduler's tasks of an emulated PC, kept in state/tasks.json as an object of task
// name → the task's XML definition. The built-in schtasks.exe answers from it; tests and later
// task registration write it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace quib::platform::emulated {

// The stored tasks; an unreadable or missing file gives none.
std::map<std::string, std::string> read_scheduled_tasks(const std::filesystem::path& pc_dir);

// Adds or replaces one task (no XML: removes it).
void set_scheduled_task(const std::filesystem::path& pc_dir, std::string_view name,
                        std::optional<std::string_view> xml);

// schtasks.exe as far as the program uses it: "/Query /TN <name> /XML" gives the task's XML
// (exit 0) and "/Run /TN <name>" starts the task (exit 0, nothing else happens here); both fail
// (exit 1) for a task that does not exist. The name is compared without case, a leading
// backslash (the root folder) ignored. Anything else fails as an invalid argument.
OsResult<ToolRun> run_schtasks(const std::filesystem::path& pc_dir,
                               const std::vector<std::string>& args);

}  // namespace quib::platform::emulated
