// Which programs may move and how: the winget table and its matching, the refusals, the checks
// before a folder move, the folder-users probe and the programs_movable lists.
#include "core/programs/move_classification.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/moves_test_support.h"
#include "core/programs/program_runs.h"
#include "core/programs/uninstall_check.h"
#include "core/programs/winget.h"
#include "core/settings/typed_settings.h"

namespace quib::test {
namespace {

using programs::MoveKind;
using programs::MoveMethod;
using programs::WingetListRow;

// Rules stored through answer_tool name their program by full path, so this constant and the next
// one have to be the exact files that the code under test starts.
constexpr const char* kWinget = "C:\\Users\\usuario\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe";
constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// An entry whose advice is MoveToApplications. The key is copied from name before name is moved
// into the entry; in the other order the key would be built from a moved-from string.
programs::ProgramEntry advised(std::string name, std::optional<std::string> location = std::nullopt) {
  programs::ProgramEntry entry;
  entry.key = name;
  entry.name = std::move(name);
  entry.location = std::move(location);
  entry.advice = programs::LocationAdvice::MoveToApplications;
  return entry;
}

TEST(WingetTable, ParsingAndMatching) {
  // The accented letter in the header takes two bytes in UTF-8 while the program lines are plain
  // ASCII, so the Origen column lines up with "winget" only when columns are counted in
  // characters.
  const std::string table =
      "Nombre                 Id                      Versión   Origen\r\n"
      "----------------------------------------------------------------\r\n"
      "Firefox                Mozilla.Firefox         120.0     winget\r\n"
      "Firefox                mozilla.firefox         120.0     winget\r\n"
      "Gimp                   GIMP.GIMP               2.10      winget\r\n"
      "Gimp                   Other.Gimp              2.10      winget\r\n"
      "Sin id                                                   winget\r\n"
      "Corto                  Short.Id\r\n"
      "Ab                     Two.Letters             1.0       winget\r\n"
      "   \r\n";
  auto rows = programs::parse_winget_list(table);
  // Eight lines follow the separator and six become rows: the one without an id and the blank one
  // are dropped. Both Firefox and both Gimp lines stay, because the parser leaves duplicates for
  // find_winget_match to settle.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (WingetListRow{"Firefox", "Mozilla.Firefox", "winget"}));
  // This line ends after its id. A missing source gives an empty string and does not drop the row,
  // which is how find_winget_match can later turn it down.
  EXPECT_EQ(rows[4], (WingetListRow{"Corto", "Short.Id", ""}));

  // Column starts are character positions: the ellipsis is one character.
  const std::string shortened =
      "Name              Id                 Source\n"
      "--------------------------------------------\n"
      "Visual Studio Co… Microsoft.VSCode   winget\n";
  // Id starts at character 18. The ellipsis takes three bytes in UTF-8, so byte 18 of the program
  // line is still inside it and a cut by bytes would spoil both the name and the id.
  auto vs = programs::parse_winget_list(shortened);
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0], (WingetListRow{"Visual Studio Co…", "Microsoft.VSCode", "winget"}));

  const std::pair<std::string, std::optional<std::string>> matches[] = {
      {"Visual Studio Code", "Microsoft.VSCode"},  // the shortened row name is a prefix
      {"Visual Studio", std::nullopt},              // the program key is shorter than the row's
  };
  for (const auto& [name, id] : matches) EXPECT_EQ(programs::find_winget_match(name, vs), id) << name;
  // Two rows that differ only in the case of their id count as one candidate, returned in the
  // spelling of the first row. Two truly different ids give no match at all, as nothing tells
  // which one is installed.
  EXPECT_EQ(programs::find_winget_match("Firefox", rows), "Mozilla.Firefox");  // same id, any case
  EXPECT_EQ(programs::find_winget_match("GIMP", rows), std::nullopt);          // two ids
  EXPECT_EQ(programs::find_winget_match("Corto", rows), std::nullopt);         // no source
  // This row has both an id and a source, so the two-letter name alone rules it out.
  EXPECT_EQ(programs::find_winget_match("Ab", rows), std::nullopt);            // too short

  // Column starts come from the header above the separator, so a table that begins with the
  // separator has none. A header with two columns gives no rows either, even though its name and
  // id could be read.
  const std::string separator_first = "-----------------\nName Id Source\nA a winget\n";
  const std::string two_columns = "Name  Id\n-----------------\nFoo   foo.bar\n";
  EXPECT_TRUE(programs::parse_winget_list(separator_first).empty());
  EXPECT_TRUE(programs::parse_winget_list(two_columns).empty());

  // The label is accepted in Spanish or English, with spaces around it and its value, and the type
  // comes back in lower case. The value has to stand on the label's own line: in the last check
  // "Nada" is on the next line and is not taken.
  EXPECT_EQ(programs::winget_installer_type("Versión: 1.0\nTipo de instalador: Inno\n"), "inno");
  EXPECT_EQ(programs::winget_installer_type("Publisher: X\r\n  Installer Type :  Nullsoft \r\n"),
            "nullsoft");
  EXPECT_EQ(programs::winget_installer_type("Installer Type:\nNada"), std::nullopt);

  // The Firefox rows keep the id and change only the type: nullsoft passes, while exe, msix and an
  // unknown type do not. A missing type therefore means no reinstall. The third Microsoft id has
  // further parts after the product.
  const std::tuple<const char*, std::optional<std::string>, bool> allowed[] = {
      {"Microsoft.Teams", "msi", false},
      {"Microsoft.Office", "msi", false},
      {"Microsoft.VisualStudio.2022.Community", "msi", false},
      {"Mozilla.Firefox", "nullsoft", true},
      {"Mozilla.Firefox", "exe", false},
      {"Mozilla.Firefox", "msix", false},
      {"Mozilla.Firefox", std::nullopt, false},
      {"Acme.Tool", "wix", true},
  };
  for (const auto& [id, type, ok] : allowed) {
    EXPECT_EQ(programs::winget_reinstall_allowed(id, type), ok) << id << " " << type.value_or("-");
  }
}

TEST(MoveRefusal, OfficeAndSharedComponentsStay) {
  // A nullopt reason means that the name gives no ground for refusing the move.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"LibreOffice", programs::kRefusedOffice},
      {"Microsoft 365 Apps", programs::kRefusedOffice},
      {"Intel Driver & Support Assistant", programs::kRefusedSharedComponent},
      {"NVIDIA PhysX", programs::kRefusedSharedComponent},
      {"Android SDK", programs::kRefusedSharedComponent},
      {"GIMP", std::nullopt},
  };
  for (const auto& [name, reason] : cases) {
    auto got = programs::move_refusal_reason(advised(name));
    EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, reason) << name;
  }
  // The same name gives kRefusedOffice in the loop above. With essential set there is no reason at
  // all, so that field is looked at ahead of the name.
  auto essential = advised("LibreOffice");
  essential.essential = "Forma parte de Windows";
  EXPECT_EQ(programs::move_refusal_reason(essential), std::nullopt);
}

// A program is never offered a move to its own drive: on a PC with only C:, whose library is
// C:\Biblioteca, nothing is movable and no tool runs.
TEST(ProgramsMovable, OnAPcWithOneDriveListsNoProgramAsMovable) {
  TestPc pc;
  const std::string db_path = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
  pc.mkdirs("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop");
  pc.mkdirs("C:\\Program Files\\Grande");
  auto db = db::open_database(db_path);
  ASSERT_TRUE(db) << db.error().text();
  exec(*db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'C:\\Biblioteca', "
            "'2025-01-01T00:00:00Z')");
  // The program takes 3 GiB, is visible, has an uninstaller and lies in its own folder under
  // Program Files, so it does not drop out for being small, hidden or without a folder.
  exec(*db, "INSERT INTO programas (clave, nombre, ruta, unidad, tamano, desinstalador, visible) "
            "VALUES ('grande', 'Grande', 'C:\\Program Files\\Grande', 'C:', 3221225472, "
            "'C:\\u.exe', 1)");
  auto reply = programs::programs_movable(db_path);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, programs::MovableProgramsReply{});
  // The empty result is stored as an empty JSON list too, so a reader of the setting finds "[]"
  // and not a missing row.
  EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'programas_movibles'"), "[]");
  EXPECT_FALSE(std::filesystem::exists(pc.dir() / "log" / "tools.jsonl"));
}

class MoveChecksTest : public MovesFixture {};

TEST_F(MoveChecksTest, MovableProgramFolderChecks) {
  pc_.mkdirs("C:\\Program Files\\App");
  pc_.mkdirs("D:\\Elsewhere");
  {
    SetupRights setup(pc_.pc());
    // The junction's target exists, so the refusal of Enlace below comes from its being a link and
    // not from a broken target.
    ASSERT_TRUE(os().files().create_junction("C:\\Program Files\\Enlace", "D:\\Elsewhere"));
  }
  const std::string app = "C:\\Program Files\\App";
  // Each row holds a folder, a destination and the expected error, nullopt when accepted. The
  // destination is compared without regard to case or a final backslash, while messages repeat the
  // path as given. Program Files itself is refused, only folders below it pass. On E: the folder
  // names are right but the library is on D:. The path with ".." begins like a valid one and still
  // gets "Ruta no válida", as do a quote and a relative path.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {app, "D:\\Biblioteca\\Aplicaciones\\", std::nullopt},
      {app, "d:\\biblioteca\\APLICACIONES", std::nullopt},
      {"C:\\Program Files", kApps, "Solo se mueven programas de Program Files: C:\\Program Files"},
      {"C:\\Program Files\\", kApps, "Solo se mueven programas de Program Files: C:\\Program Files\\"},
      {"C:\\Otra\\App", kApps, "Solo se mueven programas de Program Files: C:\\Otra\\App"},
      {app, "C:\\Aplicaciones", "Destino no válido: C:\\Aplicaciones"},
      {app, "D:\\Biblioteca\\Apps", "Destino no válido: D:\\Biblioteca\\Apps"},
      {app, "E:\\Biblioteca\\Aplicaciones", "Destino no válido: E:\\Biblioteca\\Aplicaciones"},
      {"C:\\Program Files\\Enlace", kApps, "C:\\Program Files\\Enlace es un enlace o no existe."},
      {"C:\\Program Files\\Nada", kApps, "C:\\Program Files\\Nada es un enlace o no existe."},
      {"C:\\Program Files\\..\\Windows", kApps, "Ruta no válida: C:\\Program Files\\..\\Windows"},
      {app, "D:\\\"Aplicaciones", "Ruta no válida: D:\\\"Aplicaciones"},
      {"Program Files\\App", kApps, "Ruta no válida: Program Files\\App"},
  };
  for (const auto& [folder, destination, error] : cases) {
    auto checked = programs::movable_program_folder(folder, destination);
    EXPECT_EQ(checked ? std::nullopt : std::optional<std::string>(checked.error()), error)
        << folder << " → " << destination;
  }
}

TEST_F(MoveChecksTest, FolderUsersFromProcessesAndServices) {
  // The folder goes into a single-quoted PowerShell string, where an apostrophe has to be doubled
  // or it would end the string early.
  const std::string app = "C:\\Program Files\\O'Brien App";
  pc_.mkdirs(app);
  EXPECT_EQ(programs::count_folder_users(app), (programs::FolderUsers{false, false}));
  run_process(app + "\\bin\\app.exe");
  EXPECT_EQ(programs::count_folder_users(app), (programs::FolderUsers{true, false}));
  EXPECT_EQ(programs::count_folder_users("C:\\Program Files\\O'Brien"),
            (programs::FolderUsers{false, false}));  // a process below a longer name only
  // The image path is quoted and followed by an argument, so the file has to be picked out of the
  // command line before it is compared. The process from above is still listed, hence both fields
  // are true.
  add_service("AppSvc", "\"" + app + "\\svc.exe\" -service");
  EXPECT_EQ(programs::count_folder_users(app), (programs::FolderUsers{true, true}));

  // In doubt the folder is in use: an unreadable answer, a failing PowerShell, a control
  // character (nothing started then).
  const std::string other = "C:\\Program Files\\Otra";
  struct Answer {
    const char* out;
    std::int64_t code;
    programs::FolderUsers users;
  };
  // The output is read as two counts, processes and then services, split at any blank. Each count
  // is judged alone: "0 x" clears the processes but leaves the services in doubt, and so does "0"
  // with its second count missing. A non-zero exit code discards even a readable "0 0".
  const Answer answers[] = {
      {"", 0, {true, true}},     {"0 x", 0, {false, true}}, {"0", 0, {false, true}},
      {"0 0", 1, {true, true}},  {"2 0", 0, {true, false}}, {" 0\t0 ", 0, {false, false}},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.out);
    // answer_tool puts each new rule in front of the earlier ones, so every round replaces the
    // answer of the round before. The pattern ties the rule to the script for this folder.
    answer_tool(kPowerShell, {"-NoProfile", "-NonInteractive", "-Command", "*$f = 'C:\\Program Files\\Otra'*"},
                a.code, a.out);
    EXPECT_EQ(programs::count_folder_users(other), a.users);
  }
  // Earlier calls have already written to the log, so it is compared with its state before the
  // call instead of being expected empty.
  auto log_before = tool_log();
  EXPECT_EQ(programs::count_folder_users("C:\\Program Files\\Mal\nNombre"),
            (programs::FolderUsers{true, true}));
  EXPECT_EQ(tool_log(), log_before);
}

// Every tool run of the programs code is bounded in time and in what is read of it; a winget
// table larger than that bound gives no rows.
TEST_F(MoveChecksTest, EveryToolRunIsBoundedInTimeAndOutput) {
  // One rule answers all three winget calls with nothing. The results are thrown away because only
  // the logged runs matter here.
  answer_tool(kWinget, {"**"}, 0, "");
  (void)programs::winget_list();
  (void)programs::winget_show("Mozilla.Firefox", std::nullopt);
  (void)programs::run_winget({"install", "--id", "Mozilla.Firefox", "-e"});
  (void)programs::count_folder_users("C:\\Program Files\\App");
  (void)programs::list_shortcuts();
  (void)programs::run_powershell_script("Get-Date");
  // First argument and time limit in milliseconds, in the order of the calls above: 5 minutes for
  // list and show, 30 for install, 2 for the folder probe and the shortcut list, and an hour for a
  // general script.
  const std::pair<const char*, std::int64_t> expected[] = {
      {"list", 300'000}, {"show", 300'000}, {"install", 1'800'000},
      {"-NoProfile", 120'000}, {"-NoProfile", 120'000}, {"-NoProfile", 3'600'000}};
  std::vector<nlohmann::json> runs;
  for (const auto& line : tool_log()) runs.push_back(nlohmann::json::parse(line));
  // One run per call, no more and no fewer. The loop below indexes expected with the same counter,
  // so it must not start when the sizes differ.
  ASSERT_EQ(runs.size(), std::size(expected));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].dump());
    EXPECT_EQ(runs[i]["args"][0], expected[i].first);
    EXPECT_EQ(runs[i]["outputLimit"], programs::kToolOutputLimit);
    EXPECT_EQ(runs[i]["timeLimitMs"], expected[i].second);
  }

  // The table itself is valid and would give a Firefox row. The added spaces alone push the output
  // past kToolOutputLimit, so an output that is too long is dropped whole, not cut and parsed.
  answer_tool(kWinget, {"list", "**"}, 0,
              "Nombre    Id               Versión  Origen\n"
              "--------------------------------------------\n"
              "Firefox   Mozilla.Firefox  120.0    winget\n" +
                  std::string(programs::kToolOutputLimit, ' '));
  EXPECT_TRUE(programs::winget_list().empty());
}

}  // namespace
}  // namespace quib::test
