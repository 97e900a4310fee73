// The task definitions are built as text, every substituted value escaped; the orders go through
// the platform's Task Scheduler, and the elevated self-run through the platform's "runas" start.
#include "core/maintenance/tasks.h"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "base/command_line.h"
#include "base/utf16.h"
#include "base/win_path.h"
#include "core/paths/protected_files.h"
#include "core/tool_runners.h"
#include "db/local_time.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

// The three definitions share this opening. It leaves the Task element open, so each builder must
// add its own sections and end with the closing tag.
constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    "<Task version=\"1.4\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";

// Plain text, including the ">" of the menu path: registration_info escapes it once, so an entity
// written here would be escaped twice and shown literally.
constexpr std::string_view kMaintenanceDescription =
    "Quib: organiza lo que llega del iPhone y limpia según tus reglas. Se puede desactivar desde "
    "Quib > Limpiar.";
constexpr std::string_view kSystemCleanDescription =
    "Quib: limpia los temporales y cachés del sistema (necesita permisos de administrador).";
constexpr std::string_view kDiskEventDescription =
    "Quib: al conectar tu disco de copia hace la copia de seguridad; con un disco nuevo, pregunta "
    "si se usa para las copias.";
// This query is an XML document of its own, kept here unescaped. disk_event_task_xml escapes it
// when placing it inside Subscription, where it has to arrive as text and not as child elements.
constexpr std::string_view kDiskEventQuery =
    "<QueryList><Query Id=\"0\" Path=\"Microsoft-Windows-Partition/Diagnostic\"><Select "
    "Path=\"Microsoft-Windows-Partition/Diagnostic\">*[System[(EventID=1006)]]</Select></Query>"
    "</QueryList>";
// The well-known SID of the local system account. Unlike the account's name, it is the same in
// every display language of Windows.
constexpr std::string_view kSystemSid = "S-1-5-18";
// The saved definitions of retired tasks: UTF-16LE after its byte-order mark.
constexpr std::string_view kUtf16Bom = "\xFF\xFE";

std::string registration_info(std::string_view description) {
  return fmt::format(
      "  <RegistrationInfo>\n    <Author>Quib</Author>\n    <Description>{}</Description>\n"
      "  </RegistrationInfo>\n",
      xml_escape(description));
}

// A principal for tasks that run as the user: with the token of a session where the user is logged
// on, so no password is stored, and without elevation. The id "Author" is what the Context
// attribute in exec_action refers to, so the two must stay equal.
std::string user_principal(std::string_view user) {
  return fmt::format(
      "  <Principals>\n    <Principal id=\"Author\">\n      <UserId>{}</UserId>\n"
      "      <LogonType>InteractiveToken</LogonType>\n      <RunLevel>LeastPrivilege</RunLevel>\n"
      "    </Principal>\n  </Principals>\n",
      xml_escape(user));
}

// The executable is escaped here and quoted, so a path with spaces stays one command. The
// arguments go in exactly as given: the caller must already have escaped them, as
// system_clean_task_xml does with its path.
std::string exec_action(std::string_view executable, std::string_view arguments) {
  return fmt::format(
      "  <Actions Context=\"Author\">\n    <Exec>\n      <Command>\"{}\"</Command>\n"
      "      <Arguments>{}</Arguments>\n    </Exec>\n  </Actions>\n",
      xml_escape(executable), arguments);
}

std::string text_of(const OsError& error) { return error.text(); }

Result<void, std::string> take_over(platform::TaskFolder& root, const TakeOverOrder& order,
                                    std::string_view executable, std::string_view db_path) {
  // Turns a platform result into one whose error is plain text, so that TRY can return it from
  // this function unchanged.
  auto step = [](OsResult<void> done) -> Result<void, std::string> {
    if (!done) return tl::make_unexpected(text_of(done.error()));
    return {};
  };
  TRY(step(register_scheduled_task(root, kMaintenanceTask,
                                   maintenance_task_xml(order.user, executable), order.user)));
  if (is_protected_executable(executable)) {
    TRY(step(register_scheduled_task(
        root, kSystemCleanTask,
        system_clean_task_xml(executable, db_path, order.hour, order.minute), std::nullopt)));
  } else {
    // Deleting also covers an earlier take over made when the executable was in a protected place:
    // that task would otherwise go on running as the system account. An absent task counts as
    // success.
    TRY(step(delete_scheduled_task(root, kSystemCleanTask)));
  }
  TRY(step(register_scheduled_task(root, kDiskEventTask,
                                   disk_event_task_xml(order.user, executable), order.user)));
  // The old tasks are disabled last, once the new ones are in place. An error further up returns
  // before this loop and leaves the old tasks as they were.
  for (std::string_view old : kPreviousSystemTasks) {
    TRY(step(set_scheduled_task_enabled(root, old, false)));
  }
  return {};
}

Result<void, std::string> give_back(platform::TaskFolder& root) {
  // The new tasks go before the old ones are enabled, so the two sets are not left active
  // together. After an error the order can be repeated, because tasks already deleted count as
  // done.
  for (std::string_view task : {kMaintenanceTask, kSystemCleanTask, kDiskEventTask}) {
    if (auto done = delete_scheduled_task(root, task); !done) {
      return tl::make_unexpected(text_of(done.error()));
    }
  }
  for (std::string_view old : kPreviousSystemTasks) {
    if (auto done = set_scheduled_task_enabled(root, old, true); !done) {
      return tl::make_unexpected(text_of(done.error()));
    }
  }
  return {};
}

// Writes a saved definition into the retire folder: an existing entry of that name is replaced
// only when it is a plain file, so that no link or folder planted there is written through.
OsResult<void> write_saved_definition(platform::FolderHandle& folder, std::string_view name,
                                      std::string_view xml) {
  if (auto existing = folder.stat(name)) {
    if (existing->is_directory() || existing->is_reparse_point()) {
      return fail(OsError{win::kAccessDenied, "Acceso denegado."});
    }
    TRY(folder.remove(name));
  }
  // CreateNew fails when the name exists. If an entry appears after the check and removal above,
  // or stat failed on one that is there, the open gives an error instead of writing into it.
  platform::OpenOptions options;
  options.access = platform::Access::Write;
  options.disposition = platform::Disposition::CreateNew;
  auto file = TRY(folder.open_file(name, options));
  // The mark comes first, then two bytes for each UTF-16 unit, low byte first: "<T" is stored as
  // FF FE 3C 00 54 00.
  const std::string bytes = std::string(kUtf16Bom) + text::utf16le_bytes(xml);
  TRY(file->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  // The flush result is the function's result, so retire deletes a task only after its saved
  // definition was written and flushed without error.
  return file->flush();
}

Result<void, std::string> retire(platform::TaskFolder& root, const RetireOrder& order) {
  // The folder is opened before any task is touched, so an unusable folder ends the order with
  // every task still in place.
  auto folder = os().files().open_folder_no_follow(order.folder, platform::MissingFolders::Create);
  if (!folder) return tl::make_unexpected(text_of(folder.error()));
  for (std::string_view old : kPreviousSystemTasks) {
    auto xml = read_scheduled_task_xml(root, old);
    // A task that is absent or whose definition cannot be read is passed over, not deleted:
    // nothing is removed without a saved copy. This also lets a repeated run skip the tasks an
    // earlier one already retired.
    if (!xml) continue;
    if (auto written = write_saved_definition(**folder, std::string(old) + ".xml", *xml); !written) {
      return tl::make_unexpected(text_of(written.error()));
    }
    if (auto deleted = delete_scheduled_task(root, old); !deleted) {
      return tl::make_unexpected(text_of(deleted.error()));
    }
  }
  return {};
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just added is not escaped again: a<b & c
  // becomes a&lt;b &amp; c. Bytes of multi-byte UTF-8 characters match no case and are copied as
  // they are.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string current_user_account() {
  const std::string user = os().env().variable("USERNAME").value_or("");
  const std::string domain = os().env().variable("USERDOMAIN").value_or("");
  if (domain.empty()) return user;
  return domain + "\\" + user;
}

std::string maintenance_task_xml(std::string_view user, std::string_view executable) {
  const std::chrono::local_seconds now = db::local_time(os().clock().now());
  // Cutting the time down to midnight gives the date, and what remains since then is the time of
  // day. The seconds are dropped: at 10:17:42 the start is 10:17:00, and with the 30-minute
  // interval the next run falls at 10:47:00.
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<std::chrono::seconds> time{now - day};
  const std::string start = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:00", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
      time.minutes().count());
  // The repetition has no Duration, so it goes on indefinitely. IgnoreNew drops a start that comes
  // while a pass is still running, so the logon and timed triggers do not overlap, and a pass
  // still running after two hours is ended.
  return std::string(kXmlHead) + registration_info(kMaintenanceDescription) +
         fmt::format(
             "  <Triggers>\n    <LogonTrigger>\n      <Enabled>true</Enabled>\n"
             "      <UserId>{}</UserId>\n      <Delay>PT2M</Delay>\n    </LogonTrigger>\n"
             "    <TimeTrigger>\n      <StartBoundary>{}</StartBoundary>\n"
             "      <Enabled>true</Enabled>\n      <Repetition>\n        <Interval>PT30M</Interval>\n"
             "        <StopAtDurationEnd>false</StopAtDurationEnd>\n      </Repetition>\n"
             "    </TimeTrigger>\n  </Triggers>\n",
             xml_escape(user), xml_escape(start)) +
         user_principal(user) +
         "  <Settings>\n    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n"
         "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
         "    <IdleSettings>\n      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
         "      <RestartOnIdle>false</RestartOnIdle>\n    </IdleSettings>\n"
         "    <Enabled>true</Enabled>\n    <Hidden>false</Hidden>\n"
         "    <ExecutionTimeLimit>PT2H</ExecutionTimeLimit>\n    <Priority>9</Priority>\n"
         "  </Settings>\n" +
         exec_action(executable, "--mantenimiento") + "</Task>\n";
}

std::string system_clean_task_xml(std::string_view executable, std::string_view db_path,
                                  std::uint32_t hour, std::uint32_t minute) {
  // Hour and minute are padded to two digits, so 3 and 5 give T03:05:00; their range is not
  // checked here. The quotes around the database path are written as entities because exec_action
  // does not escape arguments: C:\a&b\q.db goes in as &quot;C:\a&amp;b\q.db&quot; and the program
  // receives it in plain quotes.
  return std::string(kXmlHead) + registration_info(kSystemCleanDescription) +
         fmt::format(
             "  <Triggers>\n    <CalendarTrigger>\n"
             "      <StartBoundary>2026-01-04T{:02}:{:02}:00</StartBoundary>\n"
             "      <Enabled>true</Enabled>\n      <ScheduleByDay>\n"
             "        <DaysInterval>1</DaysInterval>\n      </ScheduleByDay>\n"
             "    </CalendarTrigger>\n  </Triggers>\n",
             hour, minute) +
         fmt::format(
             "  <Principals>\n    <Principal id=\"Author\">\n      <UserId>{}</UserId>\n"
             "      <RunLevel>HighestAvailable</RunLevel>\n    </Principal>\n  </Principals>\n",
             kSystemSid) +
         "  <Settings>\n    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n    <Enabled>true</Enabled>\n"
         "    <ExecutionTimeLimit>PT2H</ExecutionTimeLimit>\n    <Priority>9</Priority>\n"
         "  </Settings>\n" +
         exec_action(executable, "--limpieza-sistema --db &quot;" + xml_escape(db_path) + "&quot;") +
         "</Task>\n";
}

std::string disk_event_task_xml(std::string_view user, std::string_view executable) {
  // Runs as the user, without elevation. IgnoreNew means that further matching events during a run
  // start nothing more, and the limit is one hour here instead of two.
  return std::string(kXmlHead) + registration_info(kDiskEventDescription) +
         fmt::format(
             "  <Triggers>\n    <EventTrigger>\n      <Enabled>true</Enabled>\n"
             "      <Subscription>{}</Subscription>\n    </EventTrigger>\n  </Triggers>\n",
             xml_escape(kDiskEventQuery)) +
         user_principal(user) +
         "  <Settings>\n    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>false</StartWhenAvailable>\n    <Enabled>true</Enabled>\n"
         "    <Hidden>false</Hidden>\n    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>\n"
         "    <Priority>7</Priority>\n  </Settings>\n" +
         exec_action(executable, "--disco-conectado") + "</Task>\n";
}

OsResult<std::unique_ptr<platform::TaskFolder>> task_service_root() {
  return os().task_scheduler().root_folder();
}

OsResult<void> register_scheduled_task(platform::TaskFolder& root, std::string_view name,
                                       std::string_view xml,
                                       std::optional<std::string_view> user) {
  return root.register_task(name, xml, user);
}

OsResult<void> set_scheduled_task_enabled(platform::TaskFolder& root, std::string_view name,
                                          bool enabled) {
  auto task = root.get_task(name);
  // The lookup error is dropped on purpose: take_over and give_back go through all five old names,
  // and a machine may have only some of them or none.
  if (!task) return {};
  return (*task)->set_enabled(enabled);
}

OsResult<void> delete_scheduled_task(platform::TaskFolder& root, std::string_view name) {
  // Looking first keeps an absent task from being an error, while a failure to delete one that was
  // found is still returned.
  if (!root.get_task(name)) return {};
  return root.delete_task(name);
}

std::optional<std::string> read_scheduled_task_xml(platform::TaskFolder& root,
                                                   std::string_view name) {
  auto task = root.get_task(name);
  if (!task) return std::nullopt;
  // A task that opens but does not give its definition looks the same to the caller as an absent
  // one.
  auto xml = (*task)->xml();
  if (!xml) return std::nullopt;
  return std::move(*xml);
}

Result<void, std::string> apply_task_order(const TaskOrder& order, std::string_view executable,
                                           std::string_view db_path) {
  auto root = task_service_root();
  if (!root) return tl::make_unexpected(text_of(root.error()));
  if (const auto* take = std::get_if<TakeOverOrder>(&order)) {
    return take_over(**root, *take, executable, db_path);
  }
  if (std::holds_alternative<GiveBackOrder>(order)) return give_back(**root);
  // Whatever is neither of the two kinds above is taken as a RetireOrder, and std::get throws if
  // it is not. A new kind of order needs its own branch before this line.
  return retire(**root, std::get<RetireOrder>(order));
}

Result<void, std::string> apply_tasks_for_user(std::string_view executable,
                                               std::string_view db_path, std::uint32_t hour,
                                               std::uint32_t minute) {
  // The account is read in this process and travels inside the order, so take_over uses the name
  // it is given and does not look up who is running it.
  return apply_task_order(TakeOverOrder{current_user_account(), hour, minute}, executable,
                          db_path);
}

Result<void, std::string> change_tasks_elevated(const TaskOrder& order,
                                                std::string_view executable,
                                                std::string_view db_path) {
  const std::vector<std::string> args = build_task_args(order, db_path);
  ParameterBuilder parameters;
  // The checks of validate_cli_text make the quoting safe: no argument can close its quotes or
  // escape the closing one.
  for (const std::string& arg : args) {
    // Every argument is checked before the elevated start, so an unusable one ends the call before
    // any permission is asked for.
    if (!validate_cli_text(arg)) return tl::make_unexpected(std::string(kUnusableArgument));
    parameters.quoted(arg);
  }
  auto text = parameters.build();
  if (!text) return tl::make_unexpected(std::string(kUnusableArgument));
  auto code = os().processes().run_elevated(executable, *text, core::kElevatedTimeLimit);
  // The refusal and the time limit have texts of their own and must be tested before the general
  // failure below, which would otherwise report them as a run that could not be started.
  if (!code && code.error().code == win::kCancelled) {
    return tl::make_unexpected(std::string(kAdminPermissionRefused));
  }
  if (!code && code.error().code == platform::kToolTimedOut) {
    return tl::make_unexpected(std::string(core::kElevatedTimedOutText));
  }
  if (!code) return tl::make_unexpected(fmt::format(fmt::runtime(kTaskChangeNotStarted), code.error().text()));
  // Only the exit code comes back from the elevated process, so the message can carry the number
  // but not the reason. The value is read only after every failed result has returned.
  if (*code != 0) return tl::make_unexpected(fmt::format(fmt::runtime(kTaskChangeExitCode), *code));
  return {};
}

Result<void, std::string> retire_tasks_elevated(std::string_view db_path, std::string_view folder) {
  // The elevated run uses this same program file, so the arguments built for the order are read by
  // the same program that wrote them.
  auto executable = os().processes().own_executable();
  if (!executable) return tl::make_unexpected(text_of(executable.error()));
  return change_tasks_elevated(RetireOrder{std::string(folder)}, *executable, db_path);
}

}  // namespace quib::maintenance
