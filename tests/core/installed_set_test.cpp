// The installed-and-in-use set on a small PC (Uninstall entries, services, a driver, processes
// and inventory rows), the essential programs and the Shortcut record.
#include "core/programs/installed_set.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/db_test_support.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

using platform::Hive;
using platform::RegValue;
using programs::UninstallEntry;

// Feeds an emulated PC with registry keys, a process list, inventory rows and Uninstall entries,
// and checks the folders, words and paths that build_installed_set gathers from them. Results are
// compared in lower case and without trailing backslashes, the form the set keeps its folders,
// running paths and footprints in. Separate tests need no PC: one checks which reason marks a
// program as essential, the other how a shortcut is read from JSON. This helper gives an Uninstall
// entry whose key equals its display name.
UninstallEntry entry(std::string name, std::optional<std::string> location) {
  UninstallEntry e;
  // The key is copied before the name is moved from; the other order would leave the key without
  // its text.
  e.key = name;
  e.display_name = std::move(name);
  e.install_location = std::move(location);
  return e;
}

class InstalledSetTest : public DbFixture {};

TEST_F(InstalledSetTest, FoldersWordsAndPathsOfWhatIsInstalledOrRunning) {
  const std::string services = "SYSTEM\\CurrentControlSet\\Services";
  auto& reg = os().registry();
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine, services + "\\Spooler", "Type", RegValue::dword(0x10)));
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine, services + "\\Spooler", "ImagePath",
                            RegValue::sz("C:\\Windows\\System32\\spoolsv.exe")));
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine, services + "\\AcmeSvc", "Type", RegValue::dword(0x20)));
  // The quotes and the -k argument must be dropped: the running path ends at svc.exe, and its
  // folder supplies the word acmetools.
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine, services + "\\AcmeSvc", "ImagePath",
                            RegValue::sz("\"C:\\Program Files\\Acmetools\\svc.exe\" -k")));
  // This service has Type 1 instead of 0x10 or 0x20, and its name must stay out of the words.
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine, services + "\\Kernel", "Type", RegValue::dword(1)));
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine,
                            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968}\\0000",
                            "ProviderName", RegValue::sz("Gráficos Zeta")));
  // Same value name under a subkey that is not a number: ProviderName is taken from 0000 and not
  // from here.
  ASSERT_TRUE(reg.set_value(Hive::LocalMachine,
                            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968}\\Properties",
                            "ProviderName", RegValue::sz("Ignorado")));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the set is built. Process 4 has no path and must not leave an empty entry in
  // running_paths.
  std::ofstream(pc_.dir() / "state" / "processes.json")
      << R"([{"pid": 4, "imageName": "System"},
            {"pid": 10, "imageName": "tool.exe", "path": "D:\\Herramientas\\Tool.EXE"}])";
  exec(db_, "INSERT INTO programas (clave, nombre, editor, ruta) VALUES "
            "('r', 'Registrado', 'Editorial Norte', 'D:\\Juegos\\Registrado\\'), "
            "('u', 'Desinstalado', NULL, 'D:\\Viejo')");
  // Marking the row as uninstalled moves it to uninstalled_programs: its name is no longer a word
  // and D:\Viejo is not a program folder.
  exec(db_, "UPDATE programas SET desinstalado_en = '2026-01-01T00:00:00Z' WHERE clave = 'u'");
  // The stored path ends in two backslashes, and the expected footprint has neither.
  exec(db_, "INSERT INTO huellas (programa, nombre, ruta, origen, detectada_en) VALUES "
            "('u', 'Desinstalado', 'C:\\Users\\usuario\\AppData\\Local\\Viejo\\\\', 'deteccion', 'x')");

  UninstallEntry store = entry("Calculadora", "C:\\Program Files\\WindowsApps\\Calc");
  // The package name is split at the dot, which gives the words microsoft and windowscalculator.
  store.package_name = "Microsoft.WindowsCalculator";
  UninstallEntry by_uninstaller = entry("Unins", std::nullopt);
  // With no install location, the folder comes from the uninstaller's path, without quotes or /S:
  // c:\program files\otro\sub.
  by_uninstaller.uninstall_string = "\"C:\\Program Files\\Otro\\Sub\\unins.exe\" /S";
  // C:\Cosa and C:\Windows\Win\App yield no program folder, although the name Cosa still counts as
  // a word.
  const std::vector<UninstallEntry> entries{
      entry("App", "C:\\Program Files\\Vendor\\App\\"), entry("Cosa", "C:\\Cosa"),
      entry("Win", "C:\\Windows\\Win\\App"), store, by_uninstaller};
  pc_.mkdirs("C:\\Biblioteca\\Aplicaciones");
  auto set = programs::build_installed_set(db_, entries, "C:\\Biblioteca",
                                           programs::UserDataRoots::Included);
  ASSERT_TRUE(set) << set.error().text();
  // The order is part of the check: folders of the Uninstall entries in their given order, then
  // the one from the inventory.
  EXPECT_EQ(set->program_folders,
            (std::vector<std::string>{"c:\\program files\\vendor\\app",
                                      "c:\\program files\\windowsapps\\calc",
                                      "c:\\program files\\otro\\sub", "d:\\juegos\\registrado"}));
  for (const char* word : {"cosa", "microsoft", "windowscalculator", "registrado", "editorial",
                           "norte", "spooler", "acmesvc", "acmetools", "gráficos", "zeta"}) {
    EXPECT_TRUE(set->words.contains(word)) << word;
  }
  // Each word guards one exclusion: the folder of a Windows service, the Properties subkey, the
  // Type 1 service and the uninstalled program.
  for (const char* word : {"system32", "ignorado", "kernel", "desinstalado"}) {
    EXPECT_FALSE(set->words.contains(word)) << word;
  }
  EXPECT_TRUE(set->compact_names.contains("cosa"));
  EXPECT_FALSE(set->compact_names.contains("app"));  // fewer than 4 characters
  // The running processes with a path (this process among them), then the services.
  ASSERT_GE(set->running_paths.size(), 3u);
  EXPECT_EQ(set->running_paths.front(), "d:\\herramientas\\tool.exe");
  // The services are read from the end because the test process adds paths of its own in between.
  // The size check above keeps end() - 2 valid.
  EXPECT_EQ(std::vector<std::string>(set->running_paths.end() - 2, set->running_paths.end()),
            (std::vector<std::string>{"c:\\windows\\system32\\spoolsv.exe",
                                      "c:\\program files\\acmetools\\svc.exe"}));
  for (const auto& path : set->running_paths) EXPECT_FALSE(path.empty());
  ASSERT_EQ(set->uninstalled_programs.size(), 1u);
  EXPECT_EQ(set->uninstalled_programs[0].name, "Desinstalado");
  EXPECT_EQ(set->uninstalled_footprints,
            (std::vector<std::pair<std::string, std::string>>{
                {"c:\\users\\usuario\\appdata\\local\\viejo", "Desinstalado"}}));
  ASSERT_GE(set->search_roots.size(), set->program_roots.size() + 1);
  // With user data included, the library's Aplicaciones folder closes the search roots, spelled as
  // given and not in lower case.
  EXPECT_EQ(set->search_roots.back(), "C:\\Biblioteca\\Aplicaciones");
  // With user data excluded and a library that was not created, the search roots are just the
  // program roots.
  auto machine = programs::build_installed_set(db_, {}, "C:\\Nada", programs::UserDataRoots::Excluded);
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->search_roots, machine->program_roots);
}

TEST(EssentialPrograms, ReasonsInTheirOrder) {
  // The publisher alone marks Utilidad as hardware, while NVIDIA App shows that it is not enough
  // for each maker. Windows10Upgrade and Windows SDK show that a name starting with Windows is not
  // enough to count as part of it.
  const std::tuple<const char*, std::optional<std::string>, std::optional<std::string_view>> cases[] = {
      {"Paint.NET", "dotPDN LLC", programs::kReasonNeededByOthers},
      {"Windows App Runtime", std::nullopt, programs::kReasonNeededByOthers},
      {"Windows Terminal", std::nullopt, programs::kReasonPartOfWindows},
      {"Utilidad", "Intel Corporation", programs::kReasonHardware},
      {"NVIDIA Graphics Driver", "NVIDIA Corporation", programs::kReasonHardware},
      {"HEIF Image Extension", std::nullopt, programs::kReasonMediaExtension},
      {"NVIDIA App", "NVIDIA Corporation", std::nullopt},
      {"Windows10Upgrade", std::nullopt, std::nullopt},
      {"Windows SDK", "Microsoft", std::nullopt},
  };
  for (const auto& [name, publisher, reason] : cases) {
    auto got = programs::essential_program_reason(name, publisher);
    EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, reason) << name;
  }
}

TEST(ShortcutRecord, ReadsWithDefaultsAndRefusesMissingOrRepeatedKeys) {
  auto read = [](std::string_view text) {
    auto doc = json::JsonDoc::parse(text);
    // ASSERT_TRUE would not compile here: it returns without a value, and this lambda returns one.
    EXPECT_TRUE(doc);
    return programs::read_shortcut(json::JsonIn(*doc));
  };
  // The unknown key otra is ignored, and the two absent optional fields become empty strings.
  EXPECT_EQ(*read(R"({"path": "C:\\a.lnk", "target": "C:\\a.exe", "otra": 1})"),
            (programs::Shortcut{"C:\\a.lnk", "C:\\a.exe", "", ""}));
  EXPECT_EQ(read(R"({"path": "C:\\a.lnk"})").error(), "missing field `target`");
  // A repeated key is an error even though both required fields are present.
  EXPECT_EQ(read(R"({"path": "a", "path": "b", "target": "c"})").error(), "duplicate field `path`");
}

}  // namespace
}  // namespace quib::test
