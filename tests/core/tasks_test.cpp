// The scheduled tasks: their definitions, the task orders through the emulated Task Scheduler
// (directly and through the elevated self-run), the protection the system account's task
// requires, and the schtasks.exe queries with their time limit.
#include "core/maintenance/tasks.h"

#include <gtest/gtest.h>

#include "core/maintenance/task_state.h"
#include "core/paths/protected_files.h"
#include "core/trash_test_support.h"
#include "lib/cli_mode.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/strict_xml.h"
#include "support/helper_process.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib::maintenance {
namespace {

namespace emulated = platform::emulated;

constexpr const char* kExe = "C:\\Program Files\\Quib\\quib.exe";
constexpr const char* kDb = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";

// The program's own executable started elevated: it carries out its command-line mode.
QUIB_TEST_HELPER(task_quib) {
  if (!test::install_pc_from_environment()) return 1;
  return app::run_cli_mode(args).code;
}

// The text of the first element of that name, entities decoded.
std::string element(std::string_view xml, std::string_view name) {
  auto root = emulated::parse_strict_xml(xml);
  EXPECT_TRUE(root) << xml;
  if (!root) return {};
  const emulated::XmlElement* found = root->find(name);
  return found ? found->text : std::string("<none>");
}

class TasksTest : public ::testing::Test {
 protected:
  TasksTest() {
    EXPECT_TRUE(emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
    pc_.pc().set_fixed_clock(test::test_time());
  }
  std::map<std::string, std::string> tasks() { return emulated::read_scheduled_tasks(pc_.dir()); }
  void old_task(const char* name) {
    emulated::set_scheduled_task(pc_.dir(), name,
                                 "<Task><Settings><Enabled>true</Enabled></Settings></Task>");
  }
  bool enabled(const std::string& name) {
    return tasks().at(name).find("<Enabled>false</Enabled>") == std::string::npos;
  }
  test::TestPc pc_;
};

TEST_F(TasksTest, Definitions) {
  const std::string system = system_clean_task_xml(kExe, kDb, 4, 5);
  EXPECT_TRUE(system.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.4\" "
                                 "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"));
  EXPECT_EQ(element(system, "StartBoundary"), "2026-01-04T04:05:00");
  EXPECT_EQ(element(system, "UserId"), "S-1-5-18");
  EXPECT_EQ(element(system, "RunLevel"), "HighestAvailable");
  EXPECT_EQ(element(system, "LogonType"), "<none>");
  EXPECT_EQ(element(system, "Command"), std::string("\"") + kExe + "\"");
  EXPECT_EQ(element(system, "Arguments"), std::string("--limpieza-sistema --db \"") + kDb + "\"");
  // A database path with "&", "<" and "'": the raw text escaped, the arguments read back exactly.
  const std::string odd_db = "C:\\Users\\A&B <C>'s\\AppData\\Roaming\\app.quib.desktop\\quib.db";
  const std::string odd = system_clean_task_xml(kExe, odd_db, 4, 5);
  EXPECT_NE(odd.find("<Arguments>--limpieza-sistema --db &quot;C:\\Users\\A&amp;B &lt;C&gt;'s\\AppData\\"
                     "Roaming\\app.quib.desktop\\quib.db&quot;</Arguments>"),
            std::string::npos)
      << odd;
  EXPECT_EQ(element(odd, "Arguments"), "--limpieza-sistema --db \"" + odd_db + "\"");

  const std::string maintenance = maintenance_task_xml("PC\\A&B", kExe);
  EXPECT_NE(maintenance.find("<UserId>PC\\A&amp;B</UserId>"), std::string::npos);
  EXPECT_EQ(element(maintenance, "Interval"), "PT30M");
  EXPECT_EQ(element(maintenance, "Delay"), "PT2M");
  // The registration's local time (the PC's zone), seconds 00.
  EXPECT_EQ(element(maintenance, "StartBoundary"), "2025-03-01T05:00:00");
  EXPECT_EQ(element(maintenance, "Description"),
            "Quib: organiza lo que llega del iPhone y limpia según tus reglas. Se puede "
            "desactivar desde Quib > Limpiar.");
  EXPECT_EQ(element(maintenance, "Arguments"), "--mantenimiento");

  const std::string disk = disk_event_task_xml("PC\\A&B", kExe);
  EXPECT_EQ(element(disk, "Subscription"),
            "<QueryList><Query Id=\"0\" Path=\"Microsoft-Windows-Partition/Diagnostic\"><Select "
            "Path=\"Microsoft-Windows-Partition/Diagnostic\">*[System[(EventID=1006)]]</Select>"
            "</Query></QueryList>");
  EXPECT_EQ(element(disk, "Priority"), "7");
  EXPECT_EQ(element(disk, "Arguments"), "--disco-conectado");
}

TEST_F(TasksTest, TakeOverAndGiveBack) {
  pc_.pc().set_elevated(true);
  // None of the old tasks: taking over still succeeds.
  ASSERT_TRUE(apply_task_order(TakeOverOrder{"PC\\A&B", 4, 5}, kExe, kDb));
  EXPECT_EQ(tasks().size(), 3u);
  EXPECT_EQ(element(tasks().at("Quib - Limpieza del sistema"), "StartBoundary"),
            "2026-01-04T04:05:00");

  old_task("Almacenamiento - Vigilante");
  old_task("Almacenamiento - Copia");
  ASSERT_TRUE(apply_task_order(TakeOverOrder{"PC\\usuario", 3, 0}, kExe, kDb));
  EXPECT_FALSE(enabled("Almacenamiento - Vigilante"));
  EXPECT_FALSE(enabled("Almacenamiento - Copia"));
  EXPECT_EQ(element(tasks().at("Quib - Limpieza del sistema"), "StartBoundary"),
            "2026-01-04T03:00:00");
  auto query = query_task_enabled("Almacenamiento - Copia");
  EXPECT_EQ(query, FeatureState::disabled);

  // Registered for a database path with "&", the system account's task runs it as it is.
  const std::string odd_db = "C:\\Users\\A&B\\AppData\\Roaming\\app.quib.desktop\\quib.db";
  ASSERT_TRUE(apply_task_order(TakeOverOrder{"PC\\usuario", 3, 0}, kExe, odd_db));
  EXPECT_EQ(element(tasks().at("Quib - Limpieza del sistema"), "Arguments"),
            "--limpieza-sistema --db \"" + odd_db + "\"");

  ASSERT_TRUE(apply_task_order(GiveBackOrder{}, kExe, kDb));
  EXPECT_EQ(tasks().size(), 2u);
  EXPECT_TRUE(enabled("Almacenamiento - Vigilante"));
  EXPECT_TRUE(enabled("Almacenamiento - Copia"));
  EXPECT_EQ(query_task_enabled("Quib - Mantenimiento"), FeatureState::missing);
}

// The system account's task must never run a file the user can replace: it is registered only
// for a protected executable, and an older one is removed otherwise.
TEST_F(TasksTest, TheSystemTaskRunsOnlyAProtectedExecutable) {
  pc_.pc().set_elevated(true);
  pc_.write("C:\\Users\\usuario\\AppData\\Local\\Quib\\quib.exe", "MZ");
  pc_.write("C:\\Program Files\\Abierto\\quib.exe", "MZ");
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      "C:\\Program Files\\Abierto", "O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;BU)"));
  pc_.write("C:\\Program Files\\Propio\\quib.exe", "MZ");
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      "C:\\Program Files\\Propio", "O:" + pc_.pc().config().user_sid + "D:(A;;FA;;;BA)"));
  pc_.write("C:\\Program Files\\Sin escribir\\quib.exe", "MZ");
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      "C:\\Program Files\\Sin escribir", "O:BAD:(A;;FA;;;BA)(A;OICIIO;GA;;;BU)(A;;0x1200a9;;;BU)"));
  struct Case {
    const char* executable;
    bool system_task;
  };
  const Case cases[] = {
      {kExe, true},
      {"C:\\Users\\usuario\\AppData\\Local\\Quib\\quib.exe", false},  // the user's own
      {"C:\\Program Files\\Abierto\\quib.exe", false},                 // users may change it
      {"C:\\Program Files\\Propio\\quib.exe", false},                  // owned by the user
      {"C:\\Program Files\\Sin escribir\\quib.exe", true},  // users' entry is inherit-only
      {"C:\\Program Files\\Falta\\quib.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // A system task of an earlier take-over is there each time.
    emulated::set_scheduled_task(pc_.dir(), "Quib - Limpieza del sistema", "<Task/>");
    EXPECT_EQ(is_protected_executable(c.executable), c.system_task);
    ASSERT_TRUE(apply_task_order(TakeOverOrder{"PC\\usuario", 4, 0}, c.executable, kDb));
    EXPECT_EQ(tasks().contains("Quib - Limpieza del sistema"), c.system_task);
    EXPECT_TRUE(tasks().contains("Quib - Mantenimiento"));
    if (c.system_task) {
      EXPECT_EQ(element(tasks().at("Quib - Limpieza del sistema"), "Command"),
                std::string("\"") + c.executable + "\"");
    }
  }
  // A link on the way is never judged through.
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Enlace", "C:\\Program Files\\Quib"));
  EXPECT_FALSE(is_protected_executable("C:\\Users\\usuario\\Enlace\\quib.exe"));
  EXPECT_TRUE(is_protected_folder("C:\\Program Files\\Quib"));
  EXPECT_FALSE(is_protected_folder("C:\\Program Files\\Abierto"));
}

TEST_F(TasksTest, RetireSavesTheOldDefinitionsAndDeletesThem) {
  emulated::set_scheduled_task(pc_.dir(), "Almacenamiento - Copia", "<Task>ñ</Task>");
  ASSERT_TRUE(apply_task_order(RetireOrder{"C:\\Users\\usuario\\Retiro\\tareas"}, kExe, kDb));
  const std::string saved = pc_.read("C:\\Users\\usuario\\Retiro\\tareas\\Almacenamiento - Copia.xml");
  EXPECT_EQ(saved, std::string("\xFF\xFE<\0T\0a\0s\0k\0>\0\xF1\0<\0/\0T\0a\0s\0k\0>\0", 30));
  EXPECT_TRUE(tasks().empty());
  auto listed = os().files().list("C:\\Users\\usuario\\Retiro\\tareas");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  // Through a junction nothing is written and the task stays.
  emulated::set_scheduled_task(pc_.dir(), "Almacenamiento - Copia", "<Task/>");
  pc_.mkdirs("C:\\Users\\usuario\\Destino");
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Enlace", "C:\\Users\\usuario\\Destino"));
  EXPECT_FALSE(apply_task_order(RetireOrder{"C:\\Users\\usuario\\Enlace\\tareas"}, kExe, kDb));
  EXPECT_TRUE(os().files().list("C:\\Users\\usuario\\Destino")->empty());
  EXPECT_TRUE(tasks().contains("Almacenamiento - Copia"));
  // A link planted under the file's name is not written through.
  pc_.write("C:\\Users\\usuario\\Otro.xml", "intacto");
  ASSERT_TRUE(os().files().delete_file(
      "C:\\Users\\usuario\\Retiro\\tareas\\Almacenamiento - Copia.xml"));
  ASSERT_TRUE(os().files().create_symbolic_link(
      "C:\\Users\\usuario\\Retiro\\tareas\\Almacenamiento - Copia.xml",
      "C:\\Users\\usuario\\Otro.xml", platform::LinkKind::File));
  EXPECT_FALSE(apply_task_order(RetireOrder{"C:\\Users\\usuario\\Retiro\\tareas"}, kExe, kDb));
  EXPECT_EQ(pc_.read("C:\\Users\\usuario\\Otro.xml"), "intacto");
}

// The orders through the program started with administrator rights, as the interface starts it.
TEST_F(TasksTest, OrdersThroughTheElevatedSelfRun) {
  test::ChildHelperScope child("task_quib");
  pc_.pc().set_program_binary(test::self_executable());
  old_task("Almacenamiento - Mantenimiento");
  ASSERT_TRUE(change_tasks_elevated(TakeOverOrder{"PC\\A&B", 4, 5}, kExe, kDb));
  EXPECT_EQ(tasks().size(), 4u);
  EXPECT_FALSE(enabled("Almacenamiento - Mantenimiento"));
  EXPECT_NE(tasks().at("Quib - Mantenimiento").find("PC\\A&amp;B"), std::string::npos);
  ASSERT_TRUE(change_tasks_elevated(GiveBackOrder{}, kExe, kDb));
  EXPECT_EQ(tasks().size(), 1u);
  EXPECT_TRUE(enabled("Almacenamiento - Mantenimiento"));

  const auto elevations = [&] { return test::log_lines(pc_, "elevated.jsonl").size(); };
  EXPECT_EQ(elevations(), 2u);
  EXPECT_EQ(test::log_lines(pc_, "elevated.jsonl")[1]["args"],
            nlohmann::json({"--tareas", "devolver", "--db", kDb}));
  for (const char* bad : {"C:\\datos\\", "C:\\da\"tos\\quib.db"}) {
    EXPECT_EQ(change_tasks_elevated(GiveBackOrder{}, kExe, bad),
              tl::make_unexpected(std::string(
                  "una ruta o un nombre tienen caracteres que no se pueden usar")));
  }
  EXPECT_EQ(elevations(), 2u);
  // The elevated copy refuses a database that is not quib.db with its code 3.
  EXPECT_EQ(change_tasks_elevated(GiveBackOrder{}, kExe, "C:\\datos\\otra.db"),
            tl::make_unexpected(std::string("el cambio de tareas terminó con el código 3")));
  // A refusal says so; a run that could not start or be waited for says why.
  const std::string not_started = "no se pudo empezar el cambio de tareas con permisos de administrador: ";
  pc_.pc().faults().fail_next("ShellExecuteEx", 1, win::kFileNotFound);
  auto failed = change_tasks_elevated(GiveBackOrder{}, kExe, kDb);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(not_started) && failed.error().ends_with(" (os error 2)")) << failed.error();
  pc_.pc().set_program_binary(pc_.dir() / "no-existe");
  failed = change_tasks_elevated(GiveBackOrder{}, kExe, kDb);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(not_started) && failed.error().ends_with(" (os error 2)")) << failed.error();
  pc_.edit([](emulated::PcConfig& config) { config.elevation = emulated::ElevationPolicy::Refuse; });
  EXPECT_EQ(change_tasks_elevated(GiveBackOrder{}, kExe, kDb),
            tl::make_unexpected(std::string("no se concedió el permiso de administrador")));
}

// What a schtasks.exe that succeeds prints decides: no definition at all is no task; a
// definition without Settings is an enabled task; only the Settings' own Enabled counts.
TEST_F(TasksTest, ASuccessfulQueryIsReadFromTheDefinitionItPrints) {
  struct Case {
    const char* out;
    FeatureState state;
  };
  const Case cases[] = {
      {"", FeatureState::missing},
      {"\r\n", FeatureState::missing},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.4\"><Triggers/></Task>",
       FeatureState::enabled},
      {"<Task><Triggers><LogonTrigger><Enabled>false</Enabled></LogonTrigger></Triggers></Task>",
       FeatureState::enabled},
      {"<Task><Settings><Enabled>false</Enabled></Settings></Task>", FeatureState::disabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    pc_.edit([&](emulated::PcConfig& config) {
      emulated::ToolRule answer;
      answer.program = "C:\\Windows\\System32\\schtasks.exe";
      answer.args = {"**"};
      answer.out = c.out;
      config.tools = {answer};
    });
    EXPECT_EQ(query_task_enabled("Quib - Mantenimiento"), c.state);
  }
}

// A schtasks.exe that hangs counts as failed once its 60 s are up.
TEST_F(TasksTest, AHangingSchtasksAnswersMissing) {
  pc_.edit([](emulated::PcConfig& config) {
    emulated::ToolRule hung;
    hung.program = "C:\\Windows\\System32\\schtasks.exe";
    hung.args = {"**"};
    hung.keeps_running = true;
    config.tools = {hung};
  });
  emulated::set_scheduled_task(pc_.dir(), "Quib - Mantenimiento", "<Task/>");
  EXPECT_EQ(query_task_enabled("Quib - Mantenimiento"), FeatureState::missing);
  EXPECT_EQ(run_task_now("Quib - Mantenimiento"),
            tl::make_unexpected(std::string("no se pudo lanzar la tarea «Quib - Mantenimiento»")));
  auto lines = test::log_lines(pc_, "tools.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["timeLimitMs"], 60000);
  EXPECT_EQ(lines[1]["timeLimitMs"], 60000);
}

}  // namespace
}  // namespace quib::maintenance
