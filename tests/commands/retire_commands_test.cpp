// The hand-over and retirement commands over a small PC whose elevated copy of the program is
// this test binary: taking over and giving back with the cleanup overview they answer, their
// refusals, and the retirement refused before the hand-over; the replies' keys in their order.
#include "commands/retire_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/history_commands.h"
#include "core/trash_test_support.h"
#include "lib/cli_mode.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::commands {
namespace {

namespace emulated = platform::emulated;
using Json = nlohmann::ordered_json;
using test::exec;

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";

// The program's own executable started elevated: it carries out its command-line mode.
QUIB_TEST_HELPER(handover_quib) {
  if (!test::install_pc_from_environment()) return 1;
  return app::run_cli_mode(args).code;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class RetireCommandsTest : public test::TrashFixture {
 protected:
  RetireCommandsTest() : child_("handover_quib") {
    EXPECT_TRUE(emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
    pc_.pc().set_program_binary(test::self_executable());
  }

  void old_task(const char* name) {
    emulated::set_scheduled_task(pc_.dir(), name,
                                 "<Task><Settings><Enabled>true</Enabled></Settings></Task>");
  }
  std::map<std::string, std::string> tasks() { return emulated::read_scheduled_tasks(pc_.dir()); }
  bool enabled(const std::string& name) {
    return tasks().at(name).find("<Enabled>false</Enabled>") == std::string::npos;
  }
  // A fresh database holds "0"; each case writes its own value over it, or removes it.
  void set_acting(std::optional<std::string> value) {
    exec(db_, "DELETE FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'");
    if (value) {
      exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('actuar_en_carpetas_reales', '" +
                    *value + "')");
    }
  }
  std::string acting() {
    return sql("SELECT valor FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'");
  }
  void refuse_elevation() {
    pc_.edit([](emulated::PcConfig& config) { config.elevation = emulated::ElevationPolicy::Refuse; });
  }
  void schtasks_rule(std::vector<std::string> args, std::uint32_t code, std::string out) {
    pc_.edit([&](emulated::PcConfig& config) {
      emulated::ToolRule rule;
      rule.program = kSchtasks;
      rule.args = std::move(args);
      rule.exit_code = code;
      rule.out = std::move(out);
      config.tools.push_back(rule);
    });
  }
  Json ok(const Answer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }

  AppPaths paths{kDbPath};
  test::ChildHelperScope child_;
};

TEST_F(RetireCommandsTest, TakingOverAndGivingBackSwitchTheTasksAndTheSetting) {
  old_task("Almacenamiento - Mantenimiento");
  old_task("Almacenamiento - Vigilante");
  Json overview = ok(take_over(paths));
  EXPECT_EQ(keys_of(overview), (std::vector<std::string>{"rules", "hour", "actingOnReal", "background"}));
  EXPECT_EQ(overview["actingOnReal"], true);
  EXPECT_EQ(acting(), "1");
  EXPECT_EQ(tasks().size(), 5u);
  EXPECT_FALSE(enabled("Almacenamiento - Mantenimiento"));
  EXPECT_FALSE(enabled("Almacenamiento - Vigilante"));
  // The maintenance task is started at once.
  std::size_t started = 0;
  for (const nlohmann::json& run : test::log_lines(pc_, "tools.jsonl")) {
    if (run["args"] == nlohmann::json::array({"/Run", "/TN", "Quib - Mantenimiento"})) ++started;
  }
  EXPECT_EQ(started, 1u);

  overview = ok(give_back(paths));
  EXPECT_EQ(overview["actingOnReal"], false);
  EXPECT_EQ(acting(), "0");
  EXPECT_EQ(tasks().size(), 2u);
  EXPECT_TRUE(enabled("Almacenamiento - Mantenimiento"));
  EXPECT_TRUE(enabled("Almacenamiento - Vigilante"));

  // And over again: the three back, the old ones off.
  EXPECT_EQ(ok(take_over(paths))["actingOnReal"], true);
  EXPECT_EQ(acting(), "1");
  for (const char* task : {"Quib - Mantenimiento", "Quib - Limpieza del sistema",
                           "Quib - Disco conectado"}) {
    EXPECT_TRUE(tasks().contains(task)) << task;
  }
  EXPECT_FALSE(enabled("Almacenamiento - Vigilante"));
}

// With the old system retired (its tasks gone) nothing could take the work back: Quib keeps it.
TEST_F(RetireCommandsTest, GivingBackWithNoOldTaskLeftKeepsQuibsTasks) {
  EXPECT_EQ(ok(take_over(paths))["actingOnReal"], true);
  ASSERT_EQ(tasks().size(), 3u);
  EXPECT_EQ(give_back(paths),
            tl::make_unexpected(std::string("No se pudo volver atrás: ya no queda ninguna tarea "
                                            "del sistema anterior que pueda hacer el trabajo.")));
  EXPECT_EQ(acting(), "1");
  EXPECT_EQ(tasks().size(), 3u);
}

// A refused elevation changes neither the tasks nor the setting.
TEST_F(RetireCommandsTest, ARefusedElevationChangesNothing) {
  old_task("Almacenamiento - Copia");
  set_acting("x");
  refuse_elevation();
  struct Case {
    Answer (*command)(const AppPaths&);
    const char* error;
  };
  const Case cases[] = {
      {take_over, "No se pudo hacer el relevo: no se concedió el permiso de administrador."},
      {give_back, "No se pudo volver atrás: no se concedió el permiso de administrador."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.command(paths), tl::make_unexpected(std::string(c.error)));
    EXPECT_EQ(acting(), "x");
    EXPECT_EQ(tasks().size(), 1u);
    EXPECT_TRUE(enabled("Almacenamiento - Copia"));
  }
}

// Windows reporting the maintenance task disabled after the order: the setting keeps its value,
// and the tasks the order changed stay so.
TEST_F(RetireCommandsTest, AMaintenanceTaskReportedDisabledIsNoHandOver) {
  old_task("Almacenamiento - Copia");
  set_acting("0");
  schtasks_rule({"/Query", "/TN", "Quib - Mantenimiento", "/XML"}, 0,
                "<Task><Settings><Enabled>false</Enabled></Settings></Task>");
  EXPECT_EQ(take_over(paths),
            tl::make_unexpected(std::string(
                "Windows no ha creado la tarea de Quib. No se ha cambiado nada más.")));
  EXPECT_EQ(acting(), "0");
  EXPECT_FALSE(enabled("Almacenamiento - Copia"));
  EXPECT_TRUE(tasks().contains("Quib - Mantenimiento"));
}

// Starting the maintenance task at once may fail: the hand-over stands.
TEST_F(RetireCommandsTest, AFailedStartOfTheMaintenanceTaskStillAnswers) {
  schtasks_rule({"/Run", "**"}, 1, "");
  EXPECT_EQ(ok(take_over(paths))["actingOnReal"], true);
  EXPECT_EQ(acting(), "1");
}

// Before the hand-over the retirement is refused and creates no folder.
TEST_F(RetireCommandsTest, TheRetirementWaitsForTheHandOver) {
  pc_.write("D:\\Sistema gestión almacenamiento\\config.txt", "x");
  for (const char* value : {"", "0", "1 "}) {
    SCOPED_TRACE(value);
    set_acting(*value == '\0' ? std::nullopt : std::optional<std::string>(value));
    EXPECT_EQ(retire_old_system(paths),
              tl::make_unexpected(
                  std::string("Primero Quib tiene que hacer el relevo de tu sistema anterior.")));
    EXPECT_FALSE(pc_.exists("D:\\Documentos"));
  }
}

TEST_F(RetireCommandsTest, ThePreviewAndTheRetirementAnswerTheirRecords) {
  pc_.write("D:\\Sistema gestión almacenamiento\\config.txt", "12345");
  Json preview = ok(retire_preview(paths));
  EXPECT_EQ(preview, Json::parse(R"({"folder": "D:\\Sistema gestión almacenamiento",
      "folderBytes": 5, "tasks": [], "shortcuts": [], "pathEntries": [], "retired": false})"));
  EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"folder", "folderBytes", "tasks",
                                                        "shortcuts", "pathEntries", "retired"}));

  set_acting("1");
  Json retired = ok(retire_old_system(paths));
  EXPECT_EQ(keys_of(retired), (std::vector<std::string>{"tasksRemoved", "shortcutsRemoved",
                                                        "pathCleaned", "archive", "problems"}));
  EXPECT_EQ(retired["archive"], "D:\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)");
  EXPECT_EQ(retired["tasksRemoved"], 0);
  EXPECT_EQ(retired["problems"], Json::array());
  preview = ok(retire_preview(paths));
  EXPECT_EQ(preview["folder"], nullptr);
  EXPECT_EQ(preview["folderBytes"], 0);
  EXPECT_EQ(preview["retired"], true);
}

// The undo of a retirement brings back what it moved; the deleted tasks and the Path entries
// it does not, and it says so in its answer, in the history and in the note, which says where
// their copies are. The retirement no longer stands, and a new one keeps its things in the
// same archive.
TEST_F(RetireCommandsTest, AnUndoneRetirementSaysWhatStaysAwayAndCanBeRetiredAgain) {
  const std::string old = "D:\\Sistema gestión almacenamiento";
  const std::string shortcut = "C:\\Users\\usuario\\Desktop\\Limpiar.lnk";
  const std::string archive = "D:\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)";
  pc_.write(old + "\\config.txt", "x");
  old_task("Almacenamiento - Mantenimiento");
  old_task("Almacenamiento - Copia");
  pc_.write(shortcut, emulated::link_file_text(old + "\\limpiar.cmd", "", ""));
  platform::RegValue path;
  path.type = platform::RegType::ExpandSz;
  path.text = "C:\\Herramientas;" + old + "\\bin";
  ASSERT_TRUE(os().registry().set_value(platform::Hive::CurrentUser, "Environment", "Path", path));
  set_acting("1");
  ASSERT_TRUE(retire_old_system(paths));
  const std::string retirement =
      sql("SELECT id FROM ejecuciones WHERE descripcion = 'Guardar el sistema anterior como recuerdo'");

  const std::string told = "No se han vuelto a poner 2 tareas de Windows ni 1 ruta del PATH: sus "
                           "copias están en «" + archive + "».";
  Json undone = ok(undo_run(paths, std::stoll(retirement)));
  EXPECT_EQ(undone["done"], 2);
  EXPECT_EQ(undone["failed"], 3);
  EXPECT_EQ(undone["firstError"], told);
  EXPECT_EQ(test::query_rows(db_, "SELECT correcta, errores, primer_error FROM ejecuciones WHERE "
                                  "descripcion = 'Deshacer: Guardar el sistema anterior como "
                                  "recuerdo'"),
            (test::Rows{{"0", "3", told}}));
  EXPECT_TRUE(pc_.exists(old + "\\config.txt"));
  EXPECT_TRUE(pc_.exists(shortcut));
  EXPECT_FALSE(pc_.exists(archive + "\\Accesos directos"));
  EXPECT_TRUE(pc_.exists(archive + "\\Tareas de Windows\\Almacenamiento - Copia.xml"));
  EXPECT_EQ(pc_.read(archive + "\\LÉEME.txt"),
            "\xEF\xBB\xBF"
            "Sistema antiguo de gestión del almacenamiento (recuerdo)\r\n"
            "\r\n"
            "Quib deshizo este recuerdo: la carpeta y los accesos directos del sistema anterior "
            "han vuelto a su sitio.\r\n"
            "- Sus tareas de Windows siguen borradas; su definición está en «Tareas de Windows».\r\n"
            "- Sus rutas siguen fuera del PATH. Eran:\r\n"
            "    D:\\Sistema gestión almacenamiento\\bin\r\n"
            "\r\n"
            "Nada de esto se ejecuta solo. Para volver a usarlo:\r\n"
            "1. Ejecuta «INSTALAR O REPARAR.cmd» en la carpeta «Sistema gestión almacenamiento».\r\n"
            "2. Para que Quib no trabaje a la vez, desactiva sus tareas «Quib - Mantenimiento», "
            "«Quib - Limpieza del sistema» y «Quib - Disco conectado» en el Programador de tareas "
            "de Windows.\r\n");
  Json preview = ok(retire_preview(paths));
  EXPECT_EQ(preview["retired"], false);
  EXPECT_EQ(preview["folder"], old);

  // Retired again into the same archive, whose saved definitions stay.
  Json again = ok(retire_old_system(paths));
  EXPECT_EQ(again["archive"], archive);
  EXPECT_EQ(again["shortcutsRemoved"], 1);
  EXPECT_EQ(again["problems"], Json::array());
  EXPECT_TRUE(pc_.exists(archive + "\\Sistema gestión almacenamiento\\config.txt"));
  EXPECT_TRUE(pc_.exists(archive + "\\Accesos directos\\Limpiar.lnk"));
  EXPECT_TRUE(pc_.exists(archive + "\\Tareas de Windows\\Almacenamiento - Mantenimiento.xml"));
  EXPECT_EQ(ok(retire_preview(paths))["retired"], true);
  auto third = retire_old_system(paths);
  EXPECT_EQ(third ? std::string("(ok)") : third.error(),
            "Ya hay una carpeta " + archive +
                ": muévela o cámbiale el nombre y vuelve a intentarlo.");
}

}  // namespace
}  // namespace quib::commands
