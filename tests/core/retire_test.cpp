// The previous system's survey and its retirement on a small PC (C:, D:, E:, the library root
// D:\): what the survey finds and never follows, the archive base, and the retirement end to end
// through the elevated task order, with its refusals, its part-way failures and its Path rewrite.
#include "core/retire/retire.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/utf16.h"
#include "core/retire/previous_system.h"
#include "core/settings/settings_store.h"
#include "core/trash/undo.h"
#include "core/trash_test_support.h"
#include "lib/cli_mode.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::retire {
namespace {

namespace emulated = platform::emulated;
using platform::Hive;
using platform::RegType;
using platform::RegValue;
using test::Rows;

constexpr const char* kOld = "D:\\Sistema gestión almacenamiento";
constexpr const char* kArchive = "D:\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)";
constexpr const char* kTasks =
    "D:\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)\\Tareas de Windows";
constexpr const char* kDesktop = "C:\\Users\\usuario\\Desktop";
constexpr const char* kRefused = "No se concedió el permiso de administrador: no se ha quitado nada.";

// The program's own executable started elevated: it carries out its command-line mode.
QUIB_TEST_HELPER(retire_quib) {
  if (!test::install_pc_from_environment()) return 1;
  return app::run_cli_mode(args).code;
}

RegValue string_value(RegType type, std::string text) {
  RegValue value;
  value.type = type;
  value.text = std::move(text);
  return value;
}

class RetireTest : public test::TrashFixture {
 protected:
  RetireTest() : child_("retire_quib") {
    pc_.pc().set_program_binary(test::self_executable());
  }

  void old_task(const std::string& name, bool enabled = true) {
    emulated::set_scheduled_task(
        pc_.dir(), name,
        std::string("<Task><Settings><Enabled>") + (enabled ? "true" : "false") +
            "</Enabled></Settings></Task>");
  }
  std::map<std::string, std::string> tasks() { return emulated::read_scheduled_tasks(pc_.dir()); }
  void shortcut(const std::string& path, std::string_view target, std::string_view arguments = "",
                std::string_view icon = "") {
    pc_.write(path, emulated::link_file_text(target, arguments, icon));
  }
  void set_path(RegType type, const std::string& text) {
    ASSERT_TRUE(os().registry().set_value(Hive::CurrentUser, "Environment", "Path",
                                          string_value(type, text)));
  }
  OsResult<RegValue> path_value() {
    return os().registry().value(Hive::CurrentUser, "Environment", "Path");
  }
  bool exists(std::string_view path) {
    return static_cast<bool>(os().files().stat(path, platform::Follow::NoLinks));
  }
  std::size_t elevations() { return test::log_lines(pc_, "elevated.jsonl").size(); }
  Result<RetireResult, std::string> retire() {
    auto opened = context();
    return retire_previous_system(opened, kDbPath, "D:\\");
  }

  test::ChildHelperScope child_;
};

// --- The survey --------------------------------------------------------------------------------

TEST_F(RetireTest, NothingLeftIsAnEmptySurvey) {
  set_path(RegType::ExpandSz, "%USERPROFILE%\\bin;C:\\Herramientas");
  shortcut(std::string(kDesktop) + "\\Notas.lnk", "C:\\Windows\\notepad.exe");
  EXPECT_EQ(find_previous_system(db_, "D:\\"), RetirePreview{});
  // A file of the folder's name is no folder.
  pc_.write(kOld, "no soy una carpeta");
  EXPECT_EQ(find_previous_system(db_, "D:\\").folder, std::nullopt);
}

TEST_F(RetireTest, TheSurveyFindsWhatIsLeftAndFollowsNoLinkBelowTheFolder) {
  pc_.write(std::string(kOld) + "\\config.txt", "diascapturas=90\n");    // 16 bytes
  pc_.write(std::string(kOld) + "\\bin\\limpiar.ps1", "Write-Host hola");  // 15 bytes
  pc_.write("E:\\Grande\\video.mp4", std::string(5000, 'v'));
  // A link to a big file counts its own length only; a junction below is not entered.
  ASSERT_TRUE(os().files().create_symbolic_link(std::string(kOld) + "\\video.mp4",
                                                "E:\\Grande\\video.mp4", platform::LinkKind::File));
  ASSERT_TRUE(os().files().create_junction(std::string(kOld) + "\\Grande", "E:\\Grande"));
  auto own = [&](const std::string& name) {
    auto listed = os().files().list(kOld);
    for (const auto& entry : *listed) {
      if (entry.name == name) return entry.stat.size;
    }
    ADD_FAILURE() << name;
    return std::uint64_t{0};
  };
  const std::uint64_t links = own("video.mp4") + own("Grande");
  ASSERT_LT(links, 5000u);

  // Disabled tasks, left so by an earlier take-over, are still there to retire.
  old_task("Almacenamiento - Copia", false);
  old_task("Almacenamiento - Mantenimiento");
  old_task("Almacenamiento - Disco conectado", false);
  // One that only an administrator may open is there too, although its state cannot be read.
  old_task("Almacenamiento - Vigilante");
  ASSERT_TRUE(emulated::protect_scheduled_task(pc_.dir(), "Almacenamiento - Vigilante"));
  const std::string desktop(kDesktop);
  shortcut(desktop + "\\Limpiar.lnk", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
           "-File \"D:\\SISTEMA GESTIÓN ALMACENAMIENTO\\bin\\limpiar.ps1\"");
  shortcut(desktop + "\\Icono.lnk", "C:\\Windows\\explorer.exe", "",
           "D:\\Sistema gestión almacenamiento\\icono.ico,0");
  shortcut(desktop + "\\Copia del sistema.lnk", "D:\\Copia de Sistema gestión almacenamiento");
  // A shortcut that merely lies in a folder of that name is not the old system's.
  shortcut(desktop + "\\Sistema gestión almacenamiento\\Notas.lnk", "C:\\Windows\\notepad.exe");
  set_path(RegType::ExpandSz,
           "%USERPROFILE%\\bin;; D:\\Sistema gestión almacenamiento\\bin ;  ;C:\\Herramientas");

  const RetirePreview preview = find_previous_system(db_, "D:\\");
  EXPECT_EQ(preview.folder, std::optional<std::string>(kOld));
  EXPECT_EQ(preview.folder_bytes, 16 + 15 + links);
  EXPECT_EQ(preview.tasks,
            (std::vector<std::string>{"Almacenamiento - Mantenimiento", "Almacenamiento - Vigilante",
                                      "Almacenamiento - Copia", "Almacenamiento - Disco conectado"}));
  EXPECT_EQ(preview.shortcuts,
            (std::vector<std::string>{desktop + "\\Copia del sistema.lnk", desktop + "\\Icono.lnk",
                                      desktop + "\\Limpiar.lnk"}));
  EXPECT_EQ(preview.path_entries,
            std::vector<std::string>{" D:\\Sistema gestión almacenamiento\\bin "});
  EXPECT_FALSE(preview.retired);

  // Once retired, it says so even when the folder was put back by hand.
  ASSERT_TRUE(settings::set_setting(db_, kRetiredKey, "x"));
  EXPECT_TRUE(find_previous_system(db_, "D:\\").retired);
}

// The folder itself may be a junction to another drive: it counts, measured where it leads.
TEST_F(RetireTest, TheFolderThroughAJunctionIsMeasuredWhereItLeads) {
  pc_.write("E:\\Viejo\\config.txt", "abc");
  pc_.write("E:\\Viejo\\datos\\a.bin", std::string(100, 'a'));
  ASSERT_TRUE(os().files().create_junction(kOld, "E:\\Viejo"));
  const RetirePreview preview = find_previous_system(db_, "D:\\");
  EXPECT_EQ(preview.folder, std::optional<std::string>(kOld));
  EXPECT_EQ(preview.folder_bytes, 103u);
}

// The documents folder is the base only when it lies inside the root by whole components.
TEST_F(RetireTest, TheArchiveBaseIsTheDocumentsFolderInsideTheRoot) {
  struct Case {
    const char* root;
    std::optional<RegValue> personal;
    std::string base;
  };
  const Case cases[] = {
      {"D:\\", std::nullopt, "D:\\Documentos"},
      {"D:\\", string_value(RegType::Sz, "D:\\Mis documentos\\"), "D:\\Mis documentos"},
      {"D:\\Datos", string_value(RegType::Sz, "D:\\DatosViejos\\Docs"), "D:\\Datos\\Documentos"},
      {"D:\\Datos\\", string_value(RegType::Sz, "d:\\DATOS\\Docs"), "d:\\DATOS\\Docs"},
      {"D:\\", string_value(RegType::ExpandSz, "%USERPROFILE%\\Documents"), "D:\\Documentos"},
      {"C:\\", string_value(RegType::ExpandSz, "%USERPROFILE%\\Documents"),
       "C:\\Users\\usuario\\Documents"},
  };
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    (void)os().registry().delete_value(Hive::CurrentUser, key, "Personal");
    if (c.personal) {
      ASSERT_TRUE(os().registry().set_value(Hive::CurrentUser, key, "Personal", *c.personal));
    }
    EXPECT_EQ(old_system_archive_dir(c.root),
              c.base + "\\Sistema antiguo de almacenamiento (recuerdo)");
  }
}

// --- The retirement ----------------------------------------------------------------------------

TEST_F(RetireTest, AFullRetirementKeepsEverythingInTheArchive) {
  pc_.write(std::string(kOld) + "\\config.txt", "diascapturas=90\n");
  pc_.write(std::string(kOld) + "\\bin\\limpiar.ps1", "Write-Host hola");
  const std::string mantenimiento = "<Task><Settings><Enabled>true</Enabled></Settings>ñ</Task>";
  emulated::set_scheduled_task(pc_.dir(), "Almacenamiento - Mantenimiento", mantenimiento);
  old_task("Almacenamiento - Copia", false);
  const std::string desktop(kDesktop);
  shortcut(desktop + "\\Limpiar.lnk", "D:\\Sistema gestión almacenamiento\\bin\\limpiar.cmd");
  shortcut(desktop + "\\Notas.lnk", "C:\\Windows\\notepad.exe");
  const std::string path =
      "%USERPROFILE%\\bin;D:\\Sistema gestión almacenamiento\\bin;C:\\Herramientas de Ana’s;;"
      "C:\\It's mine; d:\\sistema gestión almacenamiento ";
  set_path(RegType::ExpandSz, path);

  auto retired = retire();
  ASSERT_TRUE(retired) << retired.error();
  RetireResult expected;
  expected.tasks_removed = 2;
  expected.shortcuts_removed = 1;
  expected.path_cleaned = true;
  expected.archive = kArchive;
  EXPECT_EQ(*retired, expected);

  // The tasks: saved as UTF-16LE after FF FE, one file each, and deleted.
  const std::string tasks_folder(kTasks);
  EXPECT_EQ(pc_.read(tasks_folder + "\\Almacenamiento - Mantenimiento.xml"),
            "\xFF\xFE" + text::utf16le_bytes(mantenimiento));
  EXPECT_TRUE(pc_.read(tasks_folder + "\\Almacenamiento - Copia.xml").starts_with("\xFF\xFE"));
  EXPECT_EQ(os().files().list(tasks_folder)->size(), 2u);
  EXPECT_TRUE(tasks().empty());
  // The shortcut and the folder, moved; the other shortcut stays.
  const std::string archive(kArchive);
  EXPECT_TRUE(exists(archive + "\\Accesos directos\\Limpiar.lnk"));
  EXPECT_FALSE(exists(desktop + "\\Limpiar.lnk"));
  EXPECT_TRUE(exists(desktop + "\\Notas.lnk"));
  EXPECT_EQ(pc_.read(archive + "\\Sistema gestión almacenamiento\\config.txt"), "diascapturas=90\n");
  EXPECT_FALSE(exists(kOld));
  EXPECT_EQ(os().files().list(archive)->size(), 4u);
  EXPECT_EQ(pc_.read(archive + "\\LÉEME.txt"),
            "\xEF\xBB\xBF"
            "Sistema antiguo de gestión del almacenamiento (recuerdo)\r\n"
            "\r\n"
            "Guardado por Quib cuando pasó a hacer todo su trabajo. Está completamente desactivado:\r\n"
            "- Sus tareas de Windows están borradas; su definición está en «Tareas de Windows».\r\n"
            "- Sus accesos directos están en «Accesos directos» y ya no funcionan.\r\n"
            "- Sus rutas ya no están en el PATH. Eran:\r\n"
            "    D:\\Sistema gestión almacenamiento\\bin\r\n"
            "     d:\\sistema gestión almacenamiento \r\n"
            "\r\n"
            "Nada de esto se ejecuta solo. Para volver a usarlo:\r\n"
            "1. Mueve la carpeta «Sistema gestión almacenamiento» a la raíz de tu disco de datos.\r\n"
            "2. Ejecuta «INSTALAR O REPARAR.cmd».\r\n"
            "3. Para que Quib no trabaje a la vez, desactiva sus tareas «Quib - Mantenimiento», "
            "«Quib - Limpieza del sistema» y «Quib - Disco conectado» en el Programador de tareas "
            "de Windows.\r\n");

  // The Path: unexpanded, of its own type, every other entry as it was, the change broadcast.
  EXPECT_EQ(path_value(),
            string_value(RegType::ExpandSz,
                         "%USERPROFILE%\\bin;C:\\Herramientas de Ana’s;C:\\It's mine"));
  EXPECT_EQ(test::log_lines(pc_, "broadcasts.jsonl").size(), 1u);
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'path_anterior'"), path);
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'referencia_retirada'"),
            "2025-03-01T04:00:00+00:00");

  // One manual run with its two moves.
  EXPECT_EQ(rows("SELECT origen, descripcion, correcta, errores FROM ejecuciones"),
            (Rows{{"manual", "Guardar el sistema anterior como recuerdo", "1", "0"}}));
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, motivo FROM acciones ORDER BY id"),
            (Rows{{"mover", "hecha", desktop + "\\Limpiar.lnk", "Acceso directo del sistema anterior"},
                  {"mover", "hecha", kOld, "Sistema anterior, guardado como recuerdo"}}));
  EXPECT_EQ(elevations(), 1u);

  // Undoing the run brings back all it moved: the folder and the shortcut, to their places.
  auto undo_context = context();
  auto undone = trash::undo_whole_run(
      undo_context, std::stoll(sql("SELECT id FROM ejecuciones ORDER BY id LIMIT 1")));
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->done, 2u) << undone->first_error.value_or("");
  EXPECT_EQ(undone->failed, 0u);
  EXPECT_TRUE(exists(desktop + "\\Limpiar.lnk"));
  EXPECT_FALSE(exists(archive + "\\Accesos directos\\Limpiar.lnk"));
  EXPECT_EQ(pc_.read(std::string(kOld) + "\\config.txt"), "diascapturas=90\n");
}

TEST_F(RetireTest, NothingFoundStillLeavesTheArchiveAndItsNote) {
  set_path(RegType::Sz, "C:\\Herramientas");
  auto retired = retire();
  ASSERT_TRUE(retired) << retired.error();
  RetireResult expected;
  expected.archive = kArchive;
  EXPECT_EQ(*retired, expected);
  EXPECT_EQ(elevations(), 0u);
  EXPECT_TRUE(os().files().list(kTasks)->empty());
  const std::string note = pc_.read(std::string(kArchive) + "\\LÉEME.txt");
  EXPECT_EQ(note.find("PATH"), std::string::npos);
  EXPECT_NE(note.find("ya no funcionan.\r\n\r\nNada de esto"), std::string::npos);
  // The Path was not touched and nothing was broadcast.
  EXPECT_EQ(path_value(), string_value(RegType::Sz, "C:\\Herramientas"));
  EXPECT_TRUE(test::log_lines(pc_, "broadcasts.jsonl").empty());
  EXPECT_EQ(sql("SELECT count(*) FROM ajustes WHERE clave = 'path_anterior'"), "0");
  EXPECT_EQ(rows("SELECT descripcion, correcta FROM ejecuciones"),
            (Rows{{"Guardar el sistema anterior como recuerdo", "1"}}));
  EXPECT_EQ(sql("SELECT count(*) FROM acciones"), "0");
}

// With the library root in a folder of the data drive, the old folder at the top of that drive
// (where it was installed) is still the one found and measured. It lies outside what Quib
// manages, so the retirement leaves it where it is and says so.
TEST_F(RetireTest, TheFolderAtTheTopOfTheRootsDriveIsFoundAndItsStayIsSaid) {
  pc_.mkdirs("D:\\Biblioteca");
  test::exec(db_, "UPDATE perfil SET carpeta_raiz = 'D:\\Biblioteca'");
  pc_.write(std::string(kOld) + "\\config.txt", "diascapturas=90\n");
  EXPECT_EQ(find_previous_system(db_, "D:\\Biblioteca").folder, std::optional<std::string>(kOld));
  EXPECT_EQ(find_previous_system(db_, "D:\\Biblioteca").folder_bytes, 16u);
  // One below the root comes first.
  pc_.mkdirs("D:\\Biblioteca\\Sistema gestión almacenamiento");
  EXPECT_EQ(find_previous_system(db_, "D:\\Biblioteca").folder,
            std::optional<std::string>("D:\\Biblioteca\\Sistema gestión almacenamiento"));
  ASSERT_TRUE(os().files().remove_directory("D:\\Biblioteca\\Sistema gestión almacenamiento"));

  auto opened = context();
  auto retired = retire_previous_system(opened, kDbPath, "D:\\Biblioteca");
  ASSERT_TRUE(retired) << retired.error();
  const std::string archive = "D:\\Biblioteca\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)";
  EXPECT_EQ(retired->archive, std::optional<std::string>(archive));
  EXPECT_EQ(retired->problems,
            std::vector<std::string>{
                "D:\\Sistema gestión almacenamiento: Quib no puede tocar «D:\\Sistema gestión "
                "almacenamiento»: está fuera de las carpetas que gestiona Quib."});
  EXPECT_EQ(pc_.read(std::string(kOld) + "\\config.txt"), "diascapturas=90\n");
}

// Path is split as Windows reads it: a ";" inside double quotes belongs to its entry, so a quoted
// old entry goes whole and the entries around it stay as they were.
TEST(RetirePathPieces, AQuotedEntryKeepsItsSemicolon) {
  struct Case {
    const char* path;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {R"(C:\a;"D:\Sistema gestión almacenamiento\x;y";C:\b)",
       {"C:\\a", R"("D:\Sistema gestión almacenamiento\x;y")", "C:\\b"}},
      {R"("C:\Mis;Cosas";;C:\c)", {R"("C:\Mis;Cosas")", "C:\\c"}},
      // A quote without its pair opens nothing: every ";" cuts.
      {R"(C:\a;"sin cerrar;C:\b)", {"C:\\a", R"("sin cerrar)", "C:\\b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_pieces(c.path), c.pieces) << c.path;
  EXPECT_EQ(old_system_path_entries(R"(C:\a;"D:\Sistema gestión almacenamiento\x;y";C:\b)"),
            std::vector<std::string>{R"("D:\Sistema gestión almacenamiento\x;y")"});
}

// The retirement takes out of the Path only the text that names the old folder: a quote without
// its pair, before or after the old entry, keeps every other entry where it was.
TEST_F(RetireTest, OnlyThePathEntriesThatNameTheOldFolderGo) {
  struct Case {
    const char* path;
    const char* after;
  };
  const Case cases[] = {
      {R"(C:\tools";D:\Sistema gestión almacenamiento\bin;C:\keep;%SystemRoot%\x)",
       R"(C:\tools";C:\keep;%SystemRoot%\x)"},
      {R"(D:\Sistema gestión almacenamiento\bin;C:\keep;"C:\sin cerrar;%SystemRoot%\x)",
       R"(C:\keep;"C:\sin cerrar;%SystemRoot%\x)"},
      {R"(C:\a;"D:\Mis;Cosas";D:\Sistema gestión almacenamiento\bin;C:\b)",
       R"(C:\a;"D:\Mis;Cosas";C:\b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    (void)os().files().remove_tree_no_follow(kArchive);
    set_path(RegType::ExpandSz, c.path);
    auto retired = retire();
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_TRUE(retired->path_cleaned);
    EXPECT_EQ(retired->problems, std::vector<std::string>{});
    EXPECT_EQ(path_value(), string_value(RegType::ExpandSz, c.after));
    EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'path_anterior'"), c.path);
  }
}

// A Path of old entries only becomes an empty value of its own type, never a deleted one.
TEST_F(RetireTest, APathOfOldEntriesOnlyBecomesEmpty) {
  for (RegType type : {RegType::Sz, RegType::ExpandSz}) {
    SCOPED_TRACE(static_cast<int>(type));
    const std::string old = "D:\\Sistema gestión almacenamiento;; D:\\Sistema gestión almacenamiento\\bin";
    set_path(type, old);
    (void)os().files().remove_tree_no_follow(kArchive);
    auto retired = retire();
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_TRUE(retired->path_cleaned);
    EXPECT_EQ(path_value(), string_value(type, ""));
    EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'path_anterior'"), old);
  }
}

// A Path that cannot be written is one problem and stays as it was; a notice that does not go
// out changes nothing of the rewrite, which is already in the registry.
TEST_F(RetireTest, APathRewriteFailsOnlyWhenTheValueIsNotWritten) {
  struct Case {
    const char* operation;
    bool cleaned;
    std::vector<std::string> problems;
    const char* path;
  };
  const Case cases[] = {
      {"RegSetValue", false, {"No se pudo quitar su ruta del PATH."},
       "D:\\Sistema gestión almacenamiento\\bin;C:\\Herramientas"},
      {"SendMessageTimeout", true, {}, "C:\\Herramientas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    (void)os().files().remove_tree_no_follow(kArchive);
    set_path(RegType::Sz, "D:\\Sistema gestión almacenamiento\\bin;C:\\Herramientas");
    pc_.pc().faults().fail_next(c.operation, 1, 5);
    auto retired = retire();
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_EQ(retired->path_cleaned, c.cleaned);
    EXPECT_EQ(retired->problems, c.problems);
    EXPECT_EQ(path_value(), string_value(RegType::Sz, c.path));
    EXPECT_TRUE(test::log_lines(pc_, "broadcasts.jsonl").empty());
  }
}

// A shortcut gone between the survey and its move is one problem; the others still move.
// A shortcut of all users' Start menu lies in a system folder and cannot be moved: the note says
// it stayed there instead of claiming every shortcut is in the archive.
TEST_F(RetireTest, TheNoteListsTheShortcutsThatStayed) {
  const std::string common =
      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Limpiar.lnk";
  shortcut(common, "D:\\Sistema gestión almacenamiento\\bin\\limpiar.cmd");
  auto retired = retire();
  ASSERT_TRUE(retired) << retired.error();
  EXPECT_EQ(retired->shortcuts_removed, 0u);
  ASSERT_EQ(retired->problems.size(), 1u);
  EXPECT_TRUE(exists(common));
  const std::string note = pc_.read(std::string(kArchive) + "\\LÉEME.txt");
  EXPECT_NE(note.find("- Estos accesos directos no se pudieron mover y siguen donde estaban:\r\n"
                      "    " + common + "\r\n"),
            std::string::npos)
      << note;
  EXPECT_EQ(note.find("«Accesos directos»"), std::string::npos) << note;
}

TEST_F(RetireTest, AShortcutDeletedAfterTheSurveyIsOneProblem) {
  const std::string desktop(kDesktop);
  shortcut(desktop + "\\A.lnk", "D:\\Sistema gestión almacenamiento\\a.cmd");
  shortcut(desktop + "\\B.lnk", "D:\\Sistema gestión almacenamiento\\b.cmd");
  // The first folder the retirement creates comes right after the survey.
  pc_.pc().faults().run_before_next("CreateDirectory", [&] {
    ASSERT_TRUE(os().files().delete_file(desktop + "\\A.lnk"));
  });
  auto retired = retire();
  ASSERT_TRUE(retired) << retired.error();
  EXPECT_EQ(retired->shortcuts_removed, 1u);
  EXPECT_EQ(retired->problems, std::vector<std::string>{desktop + "\\A.lnk: «" + desktop +
                                                        "\\A.lnk» ya no existe."});
  EXPECT_TRUE(exists(std::string(kArchive) + "\\Accesos directos\\B.lnk"));
  // The run counts the failure that left no action behind.
  EXPECT_EQ(rows("SELECT correcta, errores, primer_error FROM ejecuciones"),
            (Rows{{"0", "1", "«" + desktop + "\\A.lnk» ya no existe."}}));
}

// An archive already there stops everything, with its path.
TEST_F(RetireTest, AnExistingArchiveStopsTheRetirement) {
  pc_.mkdirs(kArchive);
  pc_.write(std::string(kOld) + "\\config.txt", "x");
  old_task("Almacenamiento - Copia");
  EXPECT_EQ(retire(), tl::make_unexpected(std::string(
                          "Ya hay una carpeta D:\\Documentos\\Sistema antiguo de almacenamiento "
                          "(recuerdo): muévela o cámbiale el nombre y vuelve a intentarlo.")));
  EXPECT_TRUE(exists(std::string(kOld) + "\\config.txt"));
  EXPECT_TRUE(tasks().contains("Almacenamiento - Copia"));
  EXPECT_FALSE(exists(kTasks));
  EXPECT_EQ(elevations(), 0u);
}

// A refused elevation removes nothing and leaves no folder behind: a second call can go on.
TEST_F(RetireTest, ARefusedElevationLeavesNoFolderAndASecondCallRetires) {
  pc_.write(std::string(kOld) + "\\config.txt", "x");
  old_task("Almacenamiento - Copia", false);
  pc_.edit([](emulated::PcConfig& config) { config.elevation = emulated::ElevationPolicy::Refuse; });
  EXPECT_EQ(retire(), tl::make_unexpected(std::string(kRefused)));
  EXPECT_FALSE(exists("D:\\Documentos"));
  EXPECT_TRUE(exists(std::string(kOld) + "\\config.txt"));
  EXPECT_EQ(sql("SELECT count(*) FROM ejecuciones"), "0");

  // A documents folder that was there before stays.
  pc_.mkdirs("D:\\Documentos");
  EXPECT_EQ(retire(), tl::make_unexpected(std::string(kRefused)));
  EXPECT_TRUE(exists("D:\\Documentos"));
  EXPECT_FALSE(exists(kArchive));

  pc_.edit([](emulated::PcConfig& config) { config.elevation = emulated::ElevationPolicy::Accept; });
  auto retired = retire();
  ASSERT_TRUE(retired) << retired.error();
  EXPECT_EQ(retired->tasks_removed, 1u);
  EXPECT_TRUE(exists(std::string(kTasks) + "\\Almacenamiento - Copia.xml"));
  EXPECT_TRUE(exists(std::string(kArchive) + "\\Sistema gestión almacenamiento\\config.txt"));
  EXPECT_EQ(elevations(), 3u);
}

// The elevated order failing after one task: that task's saved definition and its folders stay.
TEST_F(RetireTest, AnOrderFailingPartWayKeepsTheSavedDefinition) {
  old_task("Almacenamiento - Mantenimiento");
  old_task("Almacenamiento - Copia");
  // The elevated copy deletes the first task and fails on the second.
  std::ofstream(pc_.dir() / "state" / "failures.json")
      << R"({"ITaskFolder::DeleteTask": {"count": 1, "code": 5, "skip": 1}})";
  EXPECT_EQ(retire(), tl::make_unexpected(std::string(kRefused)));
  EXPECT_TRUE(pc_.read(std::string(kTasks) + "\\Almacenamiento - Mantenimiento.xml")
                  .starts_with("\xFF\xFE"));
  EXPECT_TRUE(exists(std::string(kTasks) + "\\Almacenamiento - Copia.xml"));
  EXPECT_EQ(tasks().size(), 1u);
  EXPECT_TRUE(tasks().contains("Almacenamiento - Copia"));
  EXPECT_EQ(sql("SELECT count(*) FROM ejecuciones"), "0");
}

// The elevated order walks to its folder without following links: a junction that took the
// place of "Tareas de Windows" after it was created is never written through.
TEST_F(RetireTest, AJunctionInPlaceOfTheTasksFolderIsNotWrittenThrough) {
  old_task("Almacenamiento - Copia");
  pc_.mkdirs("E:\\Ajena");
  pc_.pc().faults().run_before_next("ShellExecuteEx", [&] {
    ASSERT_TRUE(os().files().remove_directory(kTasks));
    ASSERT_TRUE(os().files().create_junction(kTasks, "E:\\Ajena"));
  });
  EXPECT_EQ(retire(), tl::make_unexpected(std::string(kRefused)));
  EXPECT_TRUE(os().files().list("E:\\Ajena")->empty());
  EXPECT_TRUE(tasks().contains("Almacenamiento - Copia"));
  // The junction is not a folder the retirement made: it is left as it is.
  auto left = os().files().stat(kTasks, platform::Follow::NoLinks);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->is_name_surrogate());
}

}  // namespace
}  // namespace quib::retire
