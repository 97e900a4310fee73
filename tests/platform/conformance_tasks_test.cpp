// The Task Scheduler, toast and descriptor facilities as the program expects Windows to behave:
// registering and opening tasks, the tasks the scheduler starts itself and as whom, toasts
// taken only as well-formed documents, and descriptors read through folders opened without
// following links, with Windows' own where nothing is stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/command_line.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

namespace emulated = platform::emulated;
using platform::hresult::kAccessDenied;
using platform::hresult::kFileNotFound;
using platform::hresult::kMalformedTaskXml;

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

std::unique_ptr<platform::TaskFolder> root() {
  auto folder = os().task_scheduler().root_folder();
  EXPECT_TRUE(folder) << folder.error().text();
  return std::move(*folder);
}

TEST(TaskSchedulerConformance, RegisterOpenEnableAndDelete) {
  test::TestPc pc;
  auto folder = root();
  ASSERT_TRUE(folder->register_task("Quib - Mantenimiento", task_xml("PC\\usuario", "--a"),
                                    "PC\\usuario"));
  // Registering again replaces the task whole.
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
  auto gone = folder->get_task("Quib - Mantenimiento");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, kFileNotFound);
  EXPECT_TRUE(emulated::read_scheduled_tasks(pc.dir()).empty());
}

TEST(TaskSchedulerConformance, RefusalsAsWindowsGivesThem) {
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
      {"unclosed element", "<Task><Actions></Task>", "PC\\u", false, kMalformedTaskXml},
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
TEST(TaskSchedulerConformance, StartedTasksRunAsTheirAccount) {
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
TEST(TaskSchedulerConformance, LogonAndEventTriggersStartTheirSubscribers) {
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

TEST(NotificationConformance, ShowsWellFormedToastsAndLogsThem) {
  test::TestPc pc;
  const std::string toast =
      "<toast><visual><binding template=\"ToastGeneric\"><text>A &amp; B</text><text>c</text>"
      "</binding></visual></toast>";
  ASSERT_TRUE(os().notifications().show("app.quib.desktop", toast));
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case refused[] = {
      {"bare ampersand", "<toast><visual><binding><text>A & B</text></binding></visual></toast>"},
      {"bare less-than", "<toast><visual><binding><text>a<b</text></binding></visual></toast>"},
      {"not a toast", "<tostada/>"},
      {"two roots", "<toast/><toast/>"},
  };
  for (const Case& c : refused) {
    auto shown = os().notifications().show("app.quib.desktop", c.xml);
    EXPECT_FALSE(shown) << c.what;
  }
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
// owner gets; a stored one wins; a folder handle reads them without following a link.
TEST(DescriptorConformance, DefaultsAndReadsThroughFolderHandles) {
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

}  // namespace
}  // namespace quib
