// Windows Task Scheduler through its COM interface: ITaskService connected to the local computer
// as the current user, the root task folder "\" (ITaskFolder) and its registered tasks
// (IRegisteredTask).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// The HRESULTs the scheduler answers with, as the codes of its errors.
namespace hresult {
inline constexpr std::uint32_t kFail = 0x80004005;                  // E_FAIL
inline constexpr std::uint32_t kAccessDenied = 0x80070005;          // E_ACCESSDENIED
inline constexpr std::uint32_t kFileNotFound = 0x80070002;          // no such task
inline constexpr std::uint32_t kMalformedTaskXml = 0x8004131A;      // SCHED_E_MALFORMEDXML
}  // namespace hresult

// One registered task.
class RegisteredTask {
 public:
  virtual ~RegisteredTask() = default;
  // IRegisteredTask::get_Xml: the task's definition.
  virtual OsResult<std::string> xml() = 0;
  // IRegisteredTask::put_Enabled.
  virtual OsResult<void> set_enabled(bool enabled) = 0;
};

// The root task folder.
class TaskFolder {
 public:
  virtual ~TaskFolder() = default;
  // ITaskFolder::RegisterTask with TASK_CREATE_OR_UPDATE: creates the task, or replaces the one of
  // that name. With a user, the task runs under that account with its interactive token; without
  // one, as "SYSTEM" (TASK_LOGON_SERVICE_ACCOUNT). A definition that is not well-formed XML fails
  // with kMalformedTaskXml; a task for the system account from a process without administrator
  // rights with kAccessDenied.
  virtual OsResult<void> register_task(std::string_view name, std::string_view xml,
                                       std::optional<std::string_view> user) = 0;
  // ITaskFolder::GetTask: kFileNotFound when there is no such task, kAccessDenied when the caller
  // may not open it.
  virtual OsResult<std::unique_ptr<RegisteredTask>> get_task(std::string_view name) = 0;
  // ITaskFolder::DeleteTask.
  virtual OsResult<void> delete_task(std::string_view name) = 0;
};

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // CoCreateInstance of the Task Scheduler, ITaskService::Connect with the local computer and the
  // current user, and ITaskService::GetFolder("\"): the root folder, or the first failing call's
  // error.
  virtual OsResult<std::unique_ptr<TaskFolder>> root_folder() = 0;
};

}  // namespace quib::platform
