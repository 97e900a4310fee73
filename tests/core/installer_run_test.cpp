// Running installers and winget installs: the target switches, what appeared, the sentences
// and the refusals that start nothing.
#include "core/programs/installer_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/moves_test_support.h"
#include "core/programs/footprints.h"
#include "platform/emulated/store_state.h"

namespace quib::test {
namespace {

using platform::emulated::EffectKind;
using platform::emulated::ToolEffect;
using programs::InstallerKind;
using programs::InstallPlan;
using programs::InstallResult;

// Runs installers and winget against scripted answers and checks the result, the message and what
// is recorded. An answer gives an exit code and effects, such as registry values and files, which
// stand in for what the real tool would do to the PC. The code under test compares the PC before
// and after a run, so answers must be in place before the call. A command with no answer, or an
// empty tool log, proves that nothing was started.
constexpr const char* kWinget = "C:\\Users\\usuario\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe";
// Ends in a backslash because key names are appended directly.
constexpr const char* kUninstall = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Describes one text value that the emulated installer leaves under its Uninstall key; a program
// appears as new through its DisplayName.
ToolEffect registers(const std::string& key, const std::string& name, const std::string& value) {
  return ToolEffect{EffectKind::SetValue, kUninstall + key, name, "REG_SZ", value};
}
ToolEffect writes(const std::string& path) { return ToolEffect{EffectKind::WriteFile, path, "", "REG_SZ", "x"}; }

TEST(InstallerArguments, TargetSwitchesByKind) {
  const std::string file = "C:\\Users\\usuario\\Downloads\\Foo.msi";
  const std::string t = "D:\\Biblioteca\\Aplicaciones\\Foo Bar";
  // The /D= switch takes the folder without quotes even though it contains a space, while /DIR=
  // for Inno needs them.
  EXPECT_EQ(programs::installer_target_arguments(InstallPlan{file, "Foo", InstallerKind::Nsis, 1, {}, t}),
            std::make_pair(file, std::string("/D=D:\\Biblioteca\\Aplicaciones\\Foo Bar")));
  EXPECT_EQ(programs::installer_target_arguments(InstallPlan{file, "Foo", InstallerKind::Inno, 1, {}, t}),
            std::make_pair(file, std::string("/DIR=\"D:\\Biblioteca\\Aplicaciones\\Foo Bar\"")));
  // The MSI case names msiexec by its full Windows path, so an emulated PC has to exist from here
  // on.
  TestPc pc;
  // MSI packages do not agree on one property for the folder, so the same path is passed under
  // four names.
  EXPECT_EQ(programs::installer_target_arguments(InstallPlan{file, "Foo", InstallerKind::Msi, 1, {}, t}),
            std::make_pair(std::string("C:\\Windows\\System32\\msiexec.exe"),
                           "/i \"" + file + "\" INSTALLDIR=\"" + t + "\" TARGETDIR=\"" + t + "\" INSTALLLOCATION=\"" +
                               t + "\" APPLICATIONFOLDER=\"" + t + "\""));
  // With no known switch and no target, the installer starts without arguments.
  EXPECT_EQ(programs::installer_target_arguments(InstallPlan{file, "Foo", InstallerKind::Other, 1, {}, {}}),
            std::make_pair(file, std::string()));
}

class InstallerRunTest : public MovesFixture {
 protected:
  std::vector<std::string> roots() { return programs::program_roots_with_applications("D:\\Biblioteca"); }
  InstallResult run(const InstallPlan& plan) { return programs::run_installer(db_, plan, roots()); }
};

TEST_F(InstallerRunTest, WhereTheProgramLanded) {
  const std::string file = "C:\\Users\\usuario\\Downloads\\Foo Setup.exe";
  const std::string target = std::string(kApps) + "\\Foo";
  pc_.write(file, "MZ");
  // The plan is written by hand, so these tests do not depend on how plan_installer recognises
  // files. The tests below change its fields between runs.
  InstallPlan plan{file, "Foo", InstallerKind::Nsis, 300, std::nullopt, target};

  // The installer accepts the folder: it writes there and registers that location, so the target
  // becomes both the program's folder and placed_in.
  answer_tool(file, {"/D=" + target}, 0, "", "",
              {writes(target + "\\foo.exe"), registers("Foo", "DisplayName", "Foo"),
               registers("Foo", "InstallLocation", target)});
  EXPECT_EQ(run(plan), (InstallResult{{{"Foo", target}}, target,
                                      "Foo se ha instalado en D:\\Biblioteca\\Aplicaciones\\Foo.", true}));
  // The run also leaves an event with the program's name and folder.
  EXPECT_EQ(sql("SELECT tipo || ' ' || nombre || ' ' || detalle FROM programas_eventos"),
            "instalado Foo D:\\Biblioteca\\Aplicaciones\\Foo");

  // The ** accepts whatever arguments come. This installer ignores its target and registers no
  // location, so where it landed must be found from the new folder in Program Files.
  answer_tool(file, {"**"}, 0, "", "",
              {writes("C:\\Program Files\\Bar\\bar.exe"), registers("Bar", "DisplayName", "Bar")});
  plan.name = "Bar";
  plan.target = std::string(kApps) + "\\Bar";
  EXPECT_EQ(run(plan).message, "Bar se ha instalado en su carpeta por defecto (C:), porque el instalador no "
                               "aceptó la de Aplicaciones.");
  // The folder intended for the program must not be left behind empty.
  EXPECT_FALSE(pc_.exists(std::string(kApps) + "\\Bar"));

  // An update that ends with 1 and changes nothing installed nothing.
  answer_tool(file, {"**"}, 1);
  // As an update with no target, the run is judged by its exit code and by what changed: code 1
  // with no change is a failure.
  plan.update_of = "Foo";
  plan.target.reset();
  EXPECT_EQ(run(plan), (InstallResult{{}, std::nullopt, "No se ha instalado Bar (el instalador terminó sin hacerlo).", false}));
  // Windows Installer uses 3010 for success that needs a restart, so it counts as done although
  // nothing visible changed.
  answer_tool(file, {"**"}, 3010);
  EXPECT_EQ(run(plan).message, "Bar se ha actualizado donde estaba.");
}

TEST_F(InstallerRunTest, TwoNewProgramsShareNoFolder) {
  const std::string file = "C:\\Users\\usuario\\Downloads\\Suite.exe";
  pc_.write(file, "MZ");
  // The folder Acme Zeta shares a word with both new programs, so it is credited to neither. Acme
  // fits Acme Studio alone and is the one footprint saved.
  answer_tool(file, {}, 0, "", "",
              {writes("C:\\Program Files\\Acme\\a.exe"), writes("C:\\Program Files\\Acme Zeta\\p.exe"),
               registers("A", "DisplayName", "Acme Studio"), registers("B", "DisplayName", "Zeta Paint")});
  auto result = run(InstallPlan{file, "Suite", InstallerKind::Other, 1, {}, {}});
  EXPECT_EQ(result.message, "Suite se ha instalado.");
  EXPECT_EQ(rows("SELECT programa, ruta FROM huellas ORDER BY ruta"),
            (Rows{{"A", "C:\\Program Files\\Acme"}}));
}

TEST_F(InstallerRunTest, TheDefaultFolderNamesTheRealSystemDrive) {
  // The drive letter in the message must come from the environment, so this is set before the run.
  pc_.edit([](platform::emulated::PcConfig& config) { config.environment["SystemDrive"] = "E:"; });
  const std::string file = "C:\\Users\\usuario\\Downloads\\Bar Setup.exe";
  pc_.write(file, "MZ");
  answer_tool(file, {"**"}, 0, "", "",
              {writes("E:\\Program Files\\Bar\\bar.exe"), registers("Bar", "DisplayName", "Bar")});
  const std::string target = std::string(kApps) + "\\Bar";
  auto result = run(InstallPlan{file, "Bar", InstallerKind::Nsis, 300, std::nullopt, target});
  EXPECT_EQ(result.message, "Bar se ha instalado en su carpeta por defecto (E:), porque el instalador no "
                            "aceptó la de Aplicaciones.");
}

TEST_F(InstallerRunTest, AStoreListingThatFailedAddsNoProgram) {
  // The Store apps missing from a failed listing before the run would all look new after it.
  platform::emulated::write_store_state(
      pc_.dir(), {{"packages", {platform::emulated::default_store_package("Calc")}}});
  const std::string file = "C:\\Users\\usuario\\Downloads\\Suite.exe";
  pc_.write(file, "MZ");
  answer_tool(file, {}, 0);
  // The failure affects the next listing alone, the one before the run. The listing after it works
  // and shows Calc, which must not be taken for a program this installer brought.
  pc_.pc().faults().fail_next("FindPackagesForUser", 1, 0x80004005);
  auto result = run(InstallPlan{file, "Suite", InstallerKind::Other, 1, {}, {}});
  // Exit code 0 with nothing new found is still a success, with an empty list of programs.
  EXPECT_EQ(result, (InstallResult{{}, std::nullopt, "Suite se ha instalado.", true}));
  EXPECT_EQ(sql("SELECT count(*) FROM programas_eventos"), "0");
}

// An installer that cannot be started leaves the target folder as it found it unless it is
// empty: what the user had there stays.
TEST_F(InstallerRunTest, AFailedStartRemovesTheTargetOnlyWhenItIsEmpty) {
  const std::string file = "C:\\Users\\usuario\\Downloads\\Foo Setup.exe";
  const std::string target = std::string(kApps) + "\\Foo";
  // The case with a file goes first, and its file is deleted at the end of the pass so that the
  // second one finds the folder empty.
  for (const bool holds_a_file : {true, false}) {
    SCOPED_TRACE(holds_a_file);
    pc_.mkdirs(target);
    if (holds_a_file) pc_.write(target + "\\notas.txt", "mías");
    // No installer file: the shell cannot open it.
    auto result = run(InstallPlan{file, "Foo", InstallerKind::Nsis, 300, std::nullopt, target});
    EXPECT_FALSE(result.ok);
    // rfind from position 0 tests the start of the message; the system's own error text follows it
    // and is not fixed here.
    EXPECT_EQ(result.message.rfind("No se pudo abrir el instalador: ", 0), 0u) << result.message;
    EXPECT_EQ(pc_.exists(target), holds_a_file);
    if (holds_a_file) {
      EXPECT_EQ(pc_.read(target + "\\notas.txt"), "mías");
      ASSERT_TRUE(os().files().delete_file(target + "\\notas.txt"));
    }
  }
}

// A library root planted in quib.db that would break out of msiexec's quotes starts nothing.
TEST_F(InstallerRunTest, APlantedLibraryRootStartsNoInstaller) {
  // The root is written straight into the profile row, because install_run_task reads it from the
  // database and builds the target folder from it.
  exec(db_, "UPDATE perfil SET carpeta_raiz = 'D:\\B\" TRANSFORMS=\"C:\\x.mst' WHERE id = 1");
  const std::string file = "C:\\Users\\usuario\\Downloads\\Paquete.msi";
  // The explicit length makes it exactly the eight bytes of the MSI head.
  pc_.write(file, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  // At 300 MiB the installer is large enough to be given a target, which is what brings the
  // library root into play.
  std::filesystem::resize_file(pc_.host(file), 300ull * 1024 * 1024);
  auto ran = programs::install_run_task(kDbPath, file, std::nullopt, {"quib.exe", "--instalar", file});
  EXPECT_EQ(ran, fail(std::string("Ruta no válida: D:\\B\" TRANSFORMS=\"C:\\x.mst\\Aplicaciones\\Paquete")));
  // Both logs are checked because an installer can be started through the shell or as a tool.
  EXPECT_FALSE(std::filesystem::exists(pc_.dir() / "log" / "shell.jsonl"));
  EXPECT_TRUE(tool_log().empty());
}

TEST_F(InstallerRunTest, OnlyAListedOrRequestedInstallerRuns) {
  const std::string file = "C:\\Users\\usuario\\Downloads\\Foo Setup.exe";
  pc_.write(file, "MZ");
  const std::string changed = "La descarga ha cambiado o ya no está disponible. Quib volverá a comprobarla.";
  // Without an id, the file has to be named in the program's own arguments; here it is not.
  EXPECT_EQ(programs::install_run_task(kDbPath, file, std::nullopt, {"quib.exe"}), fail(changed));
  // The id has the right length of 64 characters but belongs to no listed installer.
  EXPECT_EQ(programs::install_run_task(kDbPath, file, std::string(64, 'a'), {"quib.exe"}), fail(changed));
  // The request names another file, and it must match the one to be run.
  EXPECT_EQ(programs::install_run_task(kDbPath, file, std::nullopt, {"quib.exe", "--instalar", "C:\\otro.exe"}),
            fail(changed));
  // Checked before the valid request below, which does start the installer.
  EXPECT_TRUE(tool_log().empty());
  answer_tool(file, {}, 0);
  auto ran = programs::install_run_task(kDbPath, file, std::nullopt, {"quib.exe", "--instalar", file});
  ASSERT_TRUE(ran) << ran.error();
  // The name comes from the file: Foo Setup becomes Foo.
  EXPECT_EQ(ran->message, "Foo se ha instalado.");
}

class WingetInstallTest : public MovesFixture {
 protected:
  // Fixes the system drive, the applications folder and the size from which a program is moved, so
  // the tests vary just the query and the answers.
  InstallResult install(const std::string& query) {
    return programs::install_with_winget(db_, query, "C:", kApps, kMoveGiB,
                                         programs::program_roots_with_applications("D:\\Biblioteca"));
  }
  // Adds the two options that close each winget command in these tests, so an answer lists just
  // what sets its command apart. They go last because the order of arguments matters when an
  // answer is matched.
  void answer_winget(std::vector<std::string> args, std::int64_t code, std::vector<ToolEffect> effects = {}) {
    args.emplace_back("--accept-source-agreements");
    args.emplace_back("--disable-interactivity");
    answer_tool(kWinget, std::move(args), code, "", "", std::move(effects));
  }
};

TEST_F(WingetInstallTest, QueriesThatStartNothing) {
  // A query of spaces is empty once trimmed and gets its own message.
  EXPECT_EQ(install("   "), (InstallResult{{}, std::nullopt, "Escribe el nombre del programa.", false}));
  // A query that begins with dashes would reach winget as an option instead of a name.
  EXPECT_EQ(install(" --manifest x "),
            (InstallResult{{}, std::nullopt,
                           "winget no ha podido instalar «--manifest x». Prueba con otro nombre o con el id exacto "
                           "(por ejemplo, Google.Chrome).",
                           false}));
  // A quote could end the argument early, so such a query is refused too.
  EXPECT_EQ(install("Foo\"Bar").ok, false);
  EXPECT_TRUE(tool_log().empty());
  // The query is fine, but this PC has no winget, so the message explains that instead. The log is
  // checked before this call.
  EXPECT_EQ(install("Foo").message, "Este PC no tiene winget (el «Instalador de aplicación» de Microsoft Store).");
}

TEST_F(WingetInstallTest, BigProgramsAreReinstalledInAplicaciones) {
  const std::string big_folder = "C:\\Program Files\\Big";
  // The first attempt takes the query as an exact id and fails, which leads to the second one with
  // the query as a plain name.
  answer_winget({"install", "--id", "Big", "-e", "--accept-package-agreements"}, 0x8A150014);
  answer_winget({"install", "Big", "--accept-package-agreements"}, 0,
                {writes(big_folder + "\\big.exe"), registers("Big", "DisplayName", "Big"),
                 registers("Big", "InstallLocation", big_folder)});
  std::filesystem::path host = pc_.dir() / "drives" / "C" / "Program Files";
  // From here the answers cover the move: uninstall, then install again with a location.
  answer_winget({"uninstall", "Big", "--silent"}, 0);
  // The * accepts the folder that is passed, and {1} in the effects puts that same folder back, so
  // the program registers wherever it was sent.
  answer_winget({"install", "Big", "--location", "*", "--silent", "--accept-package-agreements"}, 0,
                {writes("{1}\\big.exe"), registers("Big", "InstallLocation", "{1}")});
  // 2 GiB on C: (a sparse file stands for the program).
  pc_.write(big_folder + "\\data.bin", "x");
  // Twice the limit, so the new program counts as big and is moved.
  std::filesystem::resize_file(pc_.host(big_folder + "\\data.bin"), 2 * kMoveGiB);
  auto result = install("Big");
  EXPECT_EQ(result.message, "Big se ha instalado en D:\\Biblioteca\\Aplicaciones\\Big.");
  EXPECT_EQ(result.placed_in, std::string(kApps) + "\\Big");
  EXPECT_TRUE(result.ok);
}

TEST_F(WingetInstallTest, AFailedRecoveryIsNotOk) {
  const std::string big_folder = "C:\\Program Files\\Big";
  // Installing by exact id works at once. EstimatedSize is in KiB, so 2,097,152 is 2 GiB and the
  // program counts as big without files on disk.
  answer_winget({"install", "--id", "Big", "-e", "--accept-package-agreements"}, 0,
                {registers("Big", "DisplayName", "Big"), registers("Big", "InstallLocation", big_folder),
                 ToolEffect{EffectKind::SetValue, std::string(kUninstall) + "Big", "EstimatedSize", "REG_DWORD",
                            "2097152"}});
  // Removing the key matters: after this step Big is no longer installed, so the two failures that
  // follow leave the PC without it.
  answer_winget({"uninstall", "Big", "--silent"}, 0, {ToolEffect{EffectKind::DeleteKey, std::string(kUninstall) + "Big", "", "REG_SZ", ""}});
  answer_winget({"install", "Big", "--location", "*", "--silent", "--accept-package-agreements"}, 1);
  // The recovery attempt: the same install without a location, to bring the program back where it
  // was. It fails too.
  answer_winget({"install", "Big", "--silent", "--accept-package-agreements"}, 1);
  auto result = install("Big");
  // The first install succeeded, but the program is gone at the end, so the result must not be ok.
  EXPECT_FALSE(result.ok);
  // The opening words are the ones for a run with nothing new, because Big is no longer there when
  // the result is put together. The package name lets the user install it by hand.
  EXPECT_EQ(result.message, "Listo (ya estaba instalado o es una app de Microsoft Store). No se pudo trasladar ni "
                            "reinstalar Big. Puedes recuperar el programa con su instalador oficial (paquete Big).");
}

TEST_F(WingetInstallTest, IgnoredLocationAndTwoPrograms) {
  answer_winget({"install", "--id", "Pack", "-e", "--accept-package-agreements"}, 0,
                {registers("A", "DisplayName", "A"), registers("A", "InstallLocation", "C:\\Program Files\\A"),
                 ToolEffect{EffectKind::SetValue, std::string(kUninstall) + "A", "EstimatedSize", "REG_DWORD", "2097152"},
                 registers("B", "DisplayName", "B")});
  // A counts as big by its registered estimate alone (2,097,152 KiB); B has no folder.
  answer_winget({"uninstall", "Pack", "--silent"}, 0);
  // The second install creates the requested folder but puts nothing in it, and A stays registered
  // on C:, which shows that the location was ignored.
  answer_winget({"install", "Pack", "--location", "*", "--silent", "--accept-package-agreements"}, 0,
                {ToolEffect{EffectKind::MakeFolder, "{1}", "", "REG_SZ", ""}});
  auto result = install("Pack");
  // Both programs are named, and the note about the folder concerns A alone, the one that was
  // tried.
  EXPECT_EQ(result.message, "Instalado: A, B. A no deja elegir carpeta: se queda en C:.");
  // The empty folder made by the failed move has to be removed.
  EXPECT_FALSE(pc_.exists(std::string(kApps) + "\\A"));
}

}  // namespace
}  // namespace quib::test
