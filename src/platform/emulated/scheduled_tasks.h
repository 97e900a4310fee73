// The task scheduler of an emulated PC. Its tasks live in state/tasks.json as an object of task
// name → the task's XML definition, or → {"xml": …, "runAs": "SYSTEM", "protected": true} for a
// task registered for an account or that only an administrator may open. The built-in
// schtasks.exe, the COM-like TaskScheduler facility and quib-pc read and write it.
//
// Like Windows, the scheduler starts a task's action itself: on "schtasks /Run", at the user's
// logon (quib-pc task logon) and when an event it subscribes to is logged (quib-pc drive set X:
// --present 1 logs event 1006 of Microsoft-Windows-Partition/Diagnostic). It has no clock of its
// own: time triggers (the 30-minute repetition, the daily start) never fire by themselves.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/emulated_state.h"
#include "platform/processes.h"
#include "platform/task_scheduler.h"

namespace quib::platform::emulated {

struct StoredTask {
  std::string xml;
  // The account RegisterTask was given ("SYSTEM" when it was given none); none for a task that
  // was written into the store directly, which runs as its definition's principal.
  std::optional<std::string> run_as;
  // Only a process with administrator rights may open it (query, read, change or delete).
  bool protected_task = false;
};

// The stored tasks; an unreadable or missing file gives none.
std::map<std::string, StoredTask> read_task_store(const std::filesystem::path& pc_dir);
void write_task_store(const std::filesystem::path& pc_dir,
                      const std::map<std::string, StoredTask>& tasks);

// The stored tasks' definitions.
std::map<std::string, std::string> read_scheduled_tasks(const std::filesystem::path& pc_dir);

// Adds or replaces one task (no XML: removes it), keeping nothing else of an older one.
void set_scheduled_task(const std::filesystem::path& pc_dir, std::string_view name,
                        std::optional<std::string_view> xml);

// Makes a stored task one that only an administrator may open; false when there is none.
bool protect_scheduled_task(const std::filesystem::path& pc_dir, std::string_view name);

// Whether the definition is one the scheduler accepts: well-formed XML whose root is Task.
bool is_task_definition(std::string_view xml);

// schtasks.exe as far as the program uses it: "/Query /TN <name> /XML" gives the task's XML
// (exit 0) and "/Run /TN <name>" starts the task as its principal (exit 0); both fail (exit 1)
// for a task that does not exist, is protected from a caller without administrator rights
// ("Acceso denegado") or, for "/Run", is disabled. The name is compared without case, a leading
// backslash (the root folder) ignored. Anything else fails as an invalid argument.
OsResult<ToolRun> run_schtasks(State& state, const std::vector<std::string>& args,
                               bool elevated);

std::unique_ptr<TaskScheduler> make_task_scheduler(State& state);

// Starts the task's Exec action detached, as its account: the system account (S-1-5-18) with
// administrator rights and the system profile, any other as the user. `trigger` names what
// started it in log/tasks.jsonl ("run", "logon", "event"). A disabled task is not started
// (SCHED_E_TASK_DISABLED); one without an action (as tests write them) starts nothing: 0. While
// the process of its last start still runs, a task whose MultipleInstancesPolicy is IgnoreNew
// (the default) is not started again (SCHED_E_ALREADY_RUNNING). A process without administrator
// rights may not change, replace or delete a task that another principal runs as (access
// denied).
OsResult<std::uint32_t> start_scheduled_task(State& state, std::string_view name,
                                             std::string_view trigger);

// The user logs on: every enabled task with a logon trigger starts (its delay is not waited
// for). The names of the tasks started, in the store's order.
std::vector<std::string> start_logon_tasks(State& state);

// Windows logs the event (log/events.jsonl) and starts every enabled task whose event trigger
// selects that channel and event id. The names of the tasks started.
std::vector<std::string> log_system_event(State& state, std::string_view channel,
                                          std::uint32_t event_id, std::string_view detail);

}  // namespace quib::platform::emulated
