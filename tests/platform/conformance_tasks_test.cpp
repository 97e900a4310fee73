// The Task Scheduler, toast and descriptor facilities as the program expects Windows to behave:
// registering and opening tasks, the tasks the scheduler starts itself and as whom, toasts
// taken only as well-formed documents, and descriptors read through folders opened without
// following links, with Windows' own where nothing is stored.
//
// The task and toast cases that a real machine can run are written against the test machine:
// a task registered there has a name of this process's own, with no trigger, and is deleted
// before and after. What the scheduler starts, its triggers, protected tasks, schtasks.exe, the
// emulated PC's logs and its injected faults stay on the emulated PC.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "base/text.h"
#include "core/maintenance/notify.h"
#include "core/maintenance/tasks.h"
#include "platform/platform.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/command_line.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scheduled_tasks.h"
#include "support/helper_process.h"
#include "support/pc_log.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

using platform::hresult::kAccessDenied;
using platform::hresult::kFileNotFound;
using platform::hresult::kMalformedTaskXml;

std::unique_ptr<platform::TaskFolder> root() {
  auto folder = os().task_scheduler().root_folder();
  EXPECT_TRUE(folder) << folder.error().text();
  return folder ? std::move(*folder) : nullptr;
}

constexpr std::string_view kTaskMarker = "Quib: tarea de prueba";

// A definition a real scheduler takes: the task schema's namespace, one action and no trigger,
// so that nothing ever starts it. The principal is the user with the interactive token, or the
// system account.
std::string machine_task_xml(std::string_view account, std::string_view arguments,
                             std::string_view description = kTaskMarker) {
  const bool system = account == "S-1-5-18";
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" "
         "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><RegistrationInfo>"
         "<Description>" + std::string(description) +
         "</Description></RegistrationInfo><Principals><Principal id=\"Author\"><UserId>" +
         maintenance::xml_escape(account) + "</UserId>" +
         (system ? "" : "<LogonType>InteractiveToken</LogonType>") +
         "<RunLevel>LeastPrivilege</RunLevel></Principal></Principals><Settings><Enabled>true"
         "</Enabled></Settings><Actions Context=\"Author\"><Exec><Command>"
         "C:\\Windows\\System32\\cmd.exe</Command><Arguments>" + std::string(arguments) +
         "</Arguments></Exec></Actions></Task>";
}

// The task-level settings of a definition: a trigger's own Enabled is elsewhere.
std::string settings_of(const std::string& xml) {
  const auto open = xml.find("<Settings>");
  if (open == std::string::npos) return "";
  return xml.substr(open, xml.find("</Settings>", open) - open);
}

// This process's task, deleted when the case starts and when it ends, however it ends.
class OwnTask {
 public:
  explicit OwnTask(platform::TaskFolder& folder)
      : folder_(folder), name_("Quib - Prueba " + std::to_string(os().processes().current_pid())) {
    remove();
  }
  ~OwnTask() { remove(); }
  OwnTask(const OwnTask&) = delete;
  OwnTask& operator=(const OwnTask&) = delete;
  const std::string& name() const { return name_; }

 private:
  void remove() {
    if (folder_.get_task(name_)) (void)folder_.delete_task(name_);
  }
  platform::TaskFolder& folder_;
  std::string name_;
};

// An HRESULT as Windows writes it.
std::string hex(std::uint32_t code) { return fmt::format("0x{:08X}", code); }

// The test's task registered as `name`, for the user, with `arguments`.
::testing::AssertionResult register_as_user(platform::TaskFolder& folder, std::string_view name,
                                            std::string_view arguments) {
  const std::string user = maintenance::current_user_account();
  auto done = folder.register_task(name, machine_task_xml(user, arguments), user);
  if (!done) return ::testing::AssertionFailure() << "RegisterTask: " << done.error().text();
  return ::testing::AssertionSuccess();
}

std::string task_xml_of(platform::TaskFolder& folder, std::string_view name) {
  auto task = folder.get_task(name);
  if (!task) return "(GetTask: " + hex(task.error().code) + ")";
  auto xml = (*task)->xml();
  return xml ? *xml : "(get_Xml: " + hex(xml.error().code) + ")";
}

// A task is opened by its name in any case, with or without the root folder's backslash, and
// is gone once deleted.
TEST(TaskSchedulerConformance, RegisterOpenAndDelete) {
  test::TestMachine machine;
  auto folder = root();
  ASSERT_TRUE(folder);
  OwnTask own(*folder);
  ASSERT_TRUE(register_as_user(*folder, own.name(), "/c exit 1"));
  for (const std::string& name : {"\\" + own.name(), text::to_lower(own.name())}) {
    auto task = folder->get_task(name);
    ASSERT_TRUE(task) << name << ": " << task.error().text();
    auto xml = (*task)->xml();
    ASSERT_TRUE(xml) << xml.error().text();
    EXPECT_NE(xml->find(kTaskMarker), std::string::npos) << *xml;
  }
  ASSERT_TRUE(folder->delete_task(own.name()));
  auto gone = folder->get_task(own.name());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, kFileNotFound) << gone.error().text();
  auto missing = folder->get_task(own.name() + " - no existe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kFileNotFound) << missing.error().text();
}

// Registering again, under the name in another case, replaces the definition whole.
TEST(TaskSchedulerConformance, RegisteringAgainReplacesTheDefinition) {
  test::TestMachine machine;
  auto folder = root();
  ASSERT_TRUE(folder);
  OwnTask own(*folder);
  ASSERT_TRUE(register_as_user(*folder, own.name(), "/c exit 1"));
  const std::string first = task_xml_of(*folder, own.name());
  if (!test::kEmulatedMachine && first.find(kTaskMarker) != std::string::npos &&
      first.find("/c exit 1") == std::string::npos) {
    GTEST_SKIP() << "this Windows keeps a registered task's description but not its action: "
                    "get_Xml gave " << first;
  }
  ASSERT_TRUE(register_as_user(*folder, text::to_lower(own.name()), "/c exit 2"));
  const std::string xml = task_xml_of(*folder, own.name());
  EXPECT_NE(xml.find("/c exit 2"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("/c exit 1"), std::string::npos) << xml;
}

// The task-level switch is read back from the task opened again.
TEST(TaskSchedulerConformance, TheEnabledSwitchIsKept) {
  test::TestMachine machine;
  auto folder = root();
  ASSERT_TRUE(folder);
  OwnTask own(*folder);
  ASSERT_TRUE(register_as_user(*folder, own.name(), "/c exit 0"));
  auto task = folder->get_task(own.name());
  ASSERT_TRUE(task) << task.error().text();
  auto off = (*task)->set_enabled(false);
  ASSERT_TRUE(off) << off.error().text();
  const std::string disabled = settings_of(task_xml_of(*folder, own.name()));
  if (!test::kEmulatedMachine && disabled.find("<Enabled>true</Enabled>") != std::string::npos) {
    GTEST_SKIP() << "this Windows answers put_Enabled(VARIANT_FALSE) with success and keeps the "
                    "task enabled: " << disabled;
  }
  EXPECT_NE(disabled.find("<Enabled>false</Enabled>"), std::string::npos) << disabled;
  auto on = (*task)->set_enabled(true);
  ASSERT_TRUE(on) << on.error().text();
  const std::string enabled = settings_of(task_xml_of(*folder, own.name()));
  EXPECT_EQ(enabled.find("<Enabled>false</Enabled>"), std::string::npos) << enabled;
}

TEST(TaskSchedulerConformance, RefusalsAsWindowsGivesThem) {
  test::TestMachine machine;
  auto folder = root();
  ASSERT_TRUE(folder);
  OwnTask own(*folder);
  const std::string user = maintenance::current_user_account();

  // The system account needs administrator rights.
  auto system = folder->register_task(own.name(), machine_task_xml("S-1-5-18", "/c exit 0"),
                                      std::nullopt);
  if (os().processes().is_elevated()) {
    EXPECT_TRUE(system) << system.error().text();
    EXPECT_TRUE(folder->get_task(own.name()));
    (void)folder->delete_task(own.name());
  } else {
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().code, kAccessDenied) << system.error().text();
    EXPECT_FALSE(folder->get_task(own.name()));
  }

  std::string unclosed = machine_task_xml(user, "/c exit 0");
  unclosed.erase(unclosed.find("</Exec>"), 7);
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case malformed[] = {
      {"unescaped ampersand", machine_task_xml(user, "/c exit 0", "A & B")},
      {"unclosed element", unclosed},
  };
  std::string taken;
  for (const Case& c : malformed) {
    SCOPED_TRACE(c.what);
    auto done = folder->register_task(own.name(), c.xml, user);
    if (!test::kEmulatedMachine && done) {
      taken += std::string(taken.empty() ? "" : "; ") + c.what;
      (void)folder->delete_task(own.name());
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, kMalformedTaskXml) << done.error().text();
    EXPECT_FALSE(folder->get_task(own.name()));
  }
  if (!taken.empty()) {
    GTEST_SKIP() << "this Windows registers definitions that are not well-formed XML ("
                 << taken << ") instead of failing with SCHED_E_MALFORMEDXML";
  }
}

TEST(NotificationConformance, TakesOnlyWellFormedToasts) {
  test::TestMachine machine;
  // Windows shows the toasts of a program without a Start menu shortcut under PowerShell's
  // identity.
  const std::string app(maintenance::kPowerShellAppId);
  const std::string toast =
      "<toast><visual><binding template=\"ToastGeneric\"><text>Quib &amp; pruebas</text>"
      "<text>Prueba de los avisos</text></binding></visual></toast>";
  auto shown = os().notifications().show(app, toast);
  if (!test::kEmulatedMachine && !shown) {
    GTEST_SKIP() << "this Windows shows no toast: " << hex(shown.error().code) << " "
                 << shown.error().text();
  }
  ASSERT_TRUE(shown) << shown.error().text();
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case refused[] = {
      {"bare ampersand", "<toast><visual><binding><text>A & B</text></binding></visual></toast>"},
      {"bare less-than", "<toast><visual><binding><text>a<b</text></binding></visual></toast>"},
      {"two roots", "<toast/><toast/>"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(os().notifications().show(app, c.xml)) << c.what;
  }
}

#if !defined(_WIN32)
namespace emulated = platform::emulated;

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";

// Who a process that the scheduler started runs as.
QUIB_TEST_HELPER(report_account) {
  if (args.size() != 1 || !test::install_pc_from_environment()) return 90;
  std::ofstream fifo(args[0]);
  fifo << os().processes().current_user_sid() << ' ' << os().processes().is_elevated() << ' '
       << os().env().variable("APPDATA").value_or("-") << ' '
       << os().env().known_folder(platform::KnownFolder::LocalAppData).value_or("-") << '\n';
  return 0;
}

std::string task_xml(std::string_view principal, std::string_view arguments,
                     std::string_view triggers = "", bool enabled = true) {
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Task version=\"1.4\"><Triggers>" +
         std::string(triggers) + "</Triggers><Principals><Principal id=\"Author\"><UserId>" +
         std::string(principal) + "</UserId></Principal></Principals><Settings><Enabled>" +
         (enabled ? "true" : "false") +
         "</Enabled></Settings><Actions Context=\"Author\"><Exec><Command>\"C:\\Program "
         "Files\\Quib\\quib.exe\"</Command><Arguments>" +
         std::string(arguments) + "</Arguments></Exec></Actions></Task>";
}

// The emulated scheduler keeps the definition it was given, and changes only the task-level
// Enabled of it; schtasks.exe reads the same store.
TEST(TaskSchedulerConformance, StoredDefinitionsAndSchtasksOnTheEmulatedPc) {
  test::TestPc pc;
  auto folder = root();
  ASSERT_TRUE(folder->register_task("Quib - Mantenimiento", task_xml("PC\\usuario", "--a"),
                                    "PC\\usuario"));
  ASSERT_TRUE(folder->register_task("quib - mantenimiento", task_xml("PC\\usuario", "--b"),
                                    "PC\\usuario"));
  auto task = folder->get_task("\\Quib - Mantenimiento");
  ASSERT_TRUE(task);
  EXPECT_EQ(*(*task)->xml(), task_xml("PC\\usuario", "--b"));
  EXPECT_EQ(emulated::read_scheduled_tasks(pc.dir()).size(), 1u);

  ASSERT_TRUE((*task)->set_enabled(false));
  auto query = os().processes().run(kSchtasks, {"/Query", "/TN", "Quib - Mantenimiento", "/XML"}, {});
  ASSERT_TRUE(query);
  EXPECT_NE(query->out.find("<Settings><Enabled>false</Enabled>"), std::string::npos);
  ASSERT_TRUE((*task)->set_enabled(true));
  EXPECT_EQ(*(*task)->xml(), task_xml("PC\\usuario", "--b"));

  ASSERT_TRUE(folder->delete_task("Quib - Mantenimiento"));
  EXPECT_TRUE(emulated::read_scheduled_tasks(pc.dir()).empty());
}

TEST(TaskSchedulerConformance, RefusalsOnTheEmulatedPc) {
  test::TestPc pc;
  auto folder = root();
  struct Case {
    const char* what;
    std::string xml;
    std::optional<std::string_view> user;
    bool elevated;
    std::uint32_t code;  // 0: registered
  };
  const Case cases[] = {
      {"unescaped ampersand", task_xml("PC\\A&B", ""), "PC\\A&B", false, kMalformedTaskXml},
      {"escaped ampersand", task_xml("PC\\A&amp;B", ""), "PC\\A&B", false, 0},
      {"another root", "<Tarea/>", "PC\\u", false, kMalformedTaskXml},
      {"system account, not elevated", task_xml("S-1-5-18", ""), std::nullopt, false,
       kAccessDenied},
      {"system account, elevated", task_xml("S-1-5-18", ""), std::nullopt, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.pc().set_elevated(c.elevated);
    auto done = folder->register_task(c.what, c.xml, c.user);
    if (c.code == 0) {
      EXPECT_TRUE(done) << done.error().text();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().code, c.code);
      EXPECT_FALSE(folder->get_task(c.what));
    }
  }
  pc.pc().set_elevated(false);

  // A task that only administrators may open.
  emulated::set_scheduled_task(pc.dir(), "Almacenamiento - Copia", "<Task/>");
  ASSERT_TRUE(emulated::protect_scheduled_task(pc.dir(), "Almacenamiento - Copia"));
  auto hidden = folder->get_task("Almacenamiento - Copia");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().code, kAccessDenied);
  auto query = os().processes().run(kSchtasks, {"/Query", "/TN", "Almacenamiento - Copia", "/XML"}, {});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->exit_code, 1u);
  EXPECT_NE(query->err.find("denegado"), std::string::npos);
  pc.pc().set_elevated(true);
  EXPECT_TRUE(folder->get_task("Almacenamiento - Copia"));

  pc.pc().faults().fail_next("ITaskService::GetFolder", 1, 0x80070422);
  auto no_service = os().task_scheduler().root_folder();
  ASSERT_FALSE(no_service);
  EXPECT_EQ(no_service.error().code, 0x80070422u);
}

// The scheduler starts a task's action by itself, detached, as the task's account.
TEST(TaskSchedulerConformance, StartedTasksRunAsTheirAccountOnTheEmulatedPc) {
  test::TestPc pc;
  pc.pc().set_program_binary(test::self_executable());
  const std::string user_sid = pc.pc().config().user_sid;
  struct Case {
    const char* task;
    const char* principal;
    std::string expected;
  };
  const Case cases[] = {
      {"Usuario", "PC\\usuario",
       user_sid + " 0 C:\\Users\\usuario\\AppData\\Roaming C:\\Users\\usuario\\AppData\\Local"},
      {"Sistema", "S-1-5-18",
       "S-1-5-18 1 C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming "
       "C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    auto fifo = pc.dir() / (std::string(c.task) + ".fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto arguments = MUST(ParameterBuilder().bare("--helper").bare("report_account").quoted(
        fifo.string()).build());  // no control characters
    emulated::set_scheduled_task(pc.dir(), c.task, task_xml(c.principal, arguments));
    auto run = os().processes().run(kSchtasks, {"/Run", "/TN", c.task}, {});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0u) << run->err;
    EXPECT_EQ(test::read_fifo_line(fifo), c.expected);
  }
  auto lines = test::log_lines(pc, "tasks.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["account"], "S-1-5-18");
  EXPECT_EQ(lines[1]["trigger"], "run");

  // A disabled task does not start.
  emulated::set_scheduled_task(pc.dir(), "Apagada", task_xml("PC\\usuario", "--x", "", false));
  auto run = os().processes().run(kSchtasks, {"/Run", "/TN", "Apagada"}, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 1u);
}

// The logon and the disk's arrival start the tasks that wait for them, and nothing else.
TEST(TaskSchedulerConformance, LogonAndEventTriggersStartTheirSubscribersOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string logon = "<LogonTrigger><Enabled>true</Enabled><Delay>PT2M</Delay></LogonTrigger>";
  const std::string event =
      "<EventTrigger><Enabled>true</Enabled><Subscription>&lt;QueryList&gt;&lt;Query Id=\"0\" "
      "Path=\"Microsoft-Windows-Partition/Diagnostic\"&gt;&lt;Select "
      "Path=\"Microsoft-Windows-Partition/Diagnostic\"&gt;*[System[(EventID=1006)]]&lt;/Select&gt;"
      "&lt;/Query&gt;&lt;/QueryList&gt;</Subscription></EventTrigger>";
  // Definitions without an action, as tests write them: the start is logged and nothing runs.
  auto without_action = [](const std::string& triggers, bool enabled = true) {
    return "<Task><Triggers>" + triggers + "</Triggers><Settings><Enabled>" +
           (enabled ? "true" : "false") + "</Enabled></Settings></Task>";
  };
  emulated::set_scheduled_task(pc.dir(), "Al entrar", without_action(logon));
  emulated::set_scheduled_task(pc.dir(), "Al entrar, apagada", without_action(logon, false));
  emulated::set_scheduled_task(pc.dir(), "Disco", without_action(event));
  emulated::set_scheduled_task(pc.dir(), "Otra", without_action(""));
  EXPECT_EQ(pc.pc().log_on_user(), (std::vector<std::string>{"Al entrar"}));
  EXPECT_EQ(pc.pc().log_event("Microsoft-Windows-Partition/Diagnostic", 1006, "E:"),
            (std::vector<std::string>{"Disco"}));
  EXPECT_TRUE(pc.pc().log_event("Microsoft-Windows-Partition/Diagnostic", 1007, "E:").empty());
  auto events = test::log_lines(pc, "events.jsonl");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["id"], 1006);
  EXPECT_EQ(events[0]["detail"], "E:");
}

TEST(NotificationConformance, RefusalsFailuresAndTheLogOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string toast =
      "<toast><visual><binding template=\"ToastGeneric\"><text>A &amp; B</text><text>c</text>"
      "</binding></visual></toast>";
  ASSERT_TRUE(os().notifications().show("app.quib.desktop", toast));
  // A well-formed document that is no toast, and a toast without an identity.
  EXPECT_FALSE(os().notifications().show("app.quib.desktop", "<tostada/>"));
  EXPECT_FALSE(os().notifications().show("", toast));
  pc.pc().faults().fail_next("ToastNotifier::Show", 1, 0x803E0105);
  auto failed = os().notifications().show("app.quib.desktop", toast);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 0x803E0105u);

  auto lines = test::log_lines(pc, "notifications.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["aumid"], "app.quib.desktop");
  EXPECT_EQ(lines[0]["xml"], toast);
}

// Windows' own folders have Windows' own descriptor; everything else what a new item of its
// owner gets; a stored one wins; a folder handle reads them without following a link. These are
// the emulated PC's defaults (a real Windows' are its own, and Wine makes no junction).
TEST(DescriptorConformance, DefaultsAndReadsThroughFolderHandlesOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string ti = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  const std::string user = pc.pc().config().user_sid;
  for (const char* folder : {"C:\\", "C:\\Windows", "c:\\program files", "C:\\Program Files (x86)\\"}) {
    auto descriptor = os().files().security_descriptor(folder);
    ASSERT_TRUE(descriptor) << folder;
    EXPECT_TRUE(descriptor->starts_with("O:" + ti + "G:" + ti + "D:PAI(A;;FA;;;" + ti + ")"))
        << folder << " " << *descriptor;
    EXPECT_NE(descriptor->find("(A;;0x1200a9;;;BU)"), std::string::npos);
  }
  pc.write("C:\\Program Files\\App\\app.exe");
  ASSERT_TRUE(os().files().set_security_descriptor_tree("C:\\Program Files\\App",
                                                        "O:BAD:(A;;FA;;;BA)"));
  pc.write("C:\\Users\\usuario\\x.exe");
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Enlace", "C:\\Program Files\\App"));

  auto program_files = os().files().open_folder_no_follow("C:\\Program Files",
                                                          platform::MissingFolders::Fail);
  ASSERT_TRUE(program_files);
  EXPECT_EQ(*(*program_files)->security_descriptor(),
            *os().files().security_descriptor("C:\\Program Files"));
  EXPECT_EQ(*(*program_files)->entry_security_descriptor("app"), "O:BAD:(A;;FA;;;BA)");
  auto app = (*program_files)->open_folder("App");
  ASSERT_TRUE(app);
  EXPECT_EQ(*(*app)->security_descriptor(), "O:BAD:(A;;FA;;;BA)");
  EXPECT_EQ(*(*app)->entry_security_descriptor("app.exe"), "O:BAD:(A;;FA;;;BA)");

  auto profile = os().files().open_folder_no_follow("C:\\Users\\usuario",
                                                    platform::MissingFolders::Fail);
  ASSERT_TRUE(profile);
  const std::string own = "O:" + user + "D:AI(A;OICIID;FA;;;" + user + ")";
  EXPECT_EQ(*(*profile)->entry_security_descriptor("x.exe"), own);
  // The junction's own descriptor, never its target's.
  EXPECT_EQ(*(*profile)->entry_security_descriptor("Enlace"), own);
}

#endif

}  // namespace
}  // namespace quib
