// Downloaded installers: names, kinds, the recent-installer listing and the install plan.
#include "core/programs/installer_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/moves_test_support.h"
#include "platform/emulated/meta_store.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using programs::InstallerKind;

// Writes small fake installers into an emulated PC with a fixed clock and checks how they are
// named, listed, identified and planned. The helpers below set content, size, age and version
// resource apart from each other, so a case can change one of them alone. Ages count back from
// now_, which makes limits exact to the second. Planning then combines the cleaned name, the
// recognised kind, the size and the installed programs to decide whether the program gets a folder
// under Aplicaciones.
constexpr const char* kDownloads = "C:\\Users\\usuario\\Downloads";
constexpr std::uint64_t kMiB = 1024 * 1024;

class InstallerFilesTest : public MovesFixture {
 protected:
  // now_ is declared last in the class but is already initialised here, because members are set
  // before the constructor body runs. Fixing the clock to it keeps ages exact however long a test
  // takes.
  InstallerFilesTest() { pc_.pc().set_fixed_clock(now_); }
  // An installer file: `head` first, then zeros up to `size`, last written `age` ago.
  std::string installer(const std::string& name, std::string head = "MZ", std::uint64_t size = 64,
                        std::chrono::seconds age = 3600s, const std::string& folder = kDownloads) {
    std::string path = folder + "\\" + name;
    pc_.write(path, head);
    // Growing the file fills it with zeros without writing them, so installers of hundreds of MiB
    // cost little. A size no larger than the head leaves the head whole.
    if (size > head.size()) std::filesystem::resize_file(pc_.host(path), size);
    // The age goes last, since writing and resizing both change the file's times.
    set_age(path, age);
    return path;
  }
  void set_age(const std::string& path, std::chrono::seconds age) {
    auto at = std::chrono::time_point_cast<platform::FileDuration>(now_ - age);
    ASSERT_TRUE(os().files().set_times(path, at, at, at));
  }
  void version(const std::string& path, const std::string& json) {
    ASSERT_TRUE(platform::emulated::store_version_resource(pc_.host(path), json));
  }
  // Joins file and cleaned name, as in Good.msi=Good, so one comparison covers the choice, the
  // order and the names.
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const auto& entry : programs::list_recent_installers(programs::download_folders("D:\\Biblioteca"),
                                                              programs::kRecentInstallerAge)) {
      names.push_back(entry.file.substr(entry.file.find_last_of('\\') + 1) + "=" + entry.name);
    }
    return names;
  }
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 10h;
};

TEST(InstallerNames, Cleaning) {
  // Words such as Setup go when they stand alone, so ChromeSetup stays whole. A name made of
  // nothing else becomes empty, and the caller needs another source. Version numbers go from the
  // end, while the 7 that opens 7zip stays.
  const std::pair<const char*, const char*> cases[] = {
      {"Firefox Setup 120.0", "Firefox"},
      {"VLC media player 3.0.20", "VLC media player"},
      {"Notepad++ v8.6", "Notepad++"},
      {"ChromeSetup", "ChromeSetup"},
      {"Setup", ""},
      {"Mi:Programa* - instalador", "MiPrograma"},
      {"_Foo Bar_ 2", "Foo Bar"},
      {"7zip 23.01", "7zip"},
      {"Ñandú Install", "Ñandú"},
      {"ÉsetupX", "ÉsetupX"},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(programs::installer_display_name(raw), clean) << raw;
  // The match at offset 1 follows a letter and is skipped; the next starts at 7, after the space.
  EXPECT_EQ(programs::find_whole_word("Xsetup setup", "setup"), 7u);
  // The accented letter takes several bytes in UTF-8 and must still count as part of the word.
  EXPECT_EQ(programs::find_whole_word("ésetup", "setup"), std::nullopt);
}

TEST_F(InstallerFilesTest, NamesFromTheVersionResource) {
  auto plain = installer("Setup.exe");
  // Cleaning Setup leaves nothing, so the name falls back to the file name without its extension.
  EXPECT_EQ(programs::installer_name(plain), "Setup");
  auto described = installer("descarga (1).exe");
  // The translation picks the 0C0A04B0 block over the English one. Surrounding spaces and the
  // closing NUL are removed from its values.
  version(described, R"({"translation": "0C0A04B0", "strings": {"0C0A04B0": {"ProductName": "  Setup ",
      "FileDescription": "Editor Pro Setup 2.1\u0000"}, "040904B0": {"ProductName": "English name"}}})");
  EXPECT_EQ(programs::installer_version_name(described),
            (std::vector<std::string>{"Setup", "Editor Pro Setup 2.1"}));
  // ProductName cleans to nothing, so FileDescription is used: Editor Pro Setup 2.1 becomes Editor
  // Pro.
  EXPECT_EQ(programs::installer_name(described), "Editor Pro");
  auto english = installer("x.exe");
  // Without a translation entry, the name still comes from the block that is there.
  version(english, R"({"strings": {"040904E4": {"ProductName": "Zoom Workplace"}}})");
  EXPECT_EQ(programs::installer_name(english), "Zoom Workplace");
}

TEST_F(InstallerFilesTest, RecentListing) {
  // Five seconds is too recent to be listed, while the 50 seconds of Good.msi are enough.
  installer("Fresh Setup.exe", "MZ", 64, 5s);
  // 172,800 seconds is exactly two days and still counts; the next file is one second older and
  // does not.
  installer("Edge Setup.exe", "MZ", 64, 172'800s);
  installer("Old Setup.exe", "MZ", 64, 172'801s);
  // This file has a valid head and a fitting age, but nothing in its name says installer, so it is
  // left out.
  installer("tool.exe");
  installer("MyApp-Installer.exe", "MZ", 64, 100s);
  // The name fits but the content does not start as an executable. Bad.msi below is the same case
  // for the other kind.
  installer("NotExe Setup.exe", "PK");
  installer("Bad.msi", "MZ\x01\x02\x03\x04\x05\x06");
  installer("Good.msi", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 64, 50s);
  installer("Sub Setup.exe", "MZ", 64, 200s, std::string(kDownloads) + "\\sub");
  // The listing goes one folder down, so sub is searched and sub\deeper is not.
  installer("Deep Setup.exe", "MZ", 64, 200s, std::string(kDownloads) + "\\sub\\deeper");
  installer("Lib Setup.exe", "MZ", 64, 300s, "D:\\Biblioteca\\Descargas");
  auto copied = installer("Copied Setup.exe", "MZ", 64, 900'000s);
  auto created = std::chrono::time_point_cast<platform::FileDuration>(now_ - 400s);
  // The creation time alone becomes recent, as when an old file is copied. Its place in the list,
  // between 300 and 172,800 seconds, shows that the later of the two times is used.
  ASSERT_TRUE(os().files().set_times(copied, created, std::nullopt, std::nullopt));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Good.msi=Good", "MyApp-Installer.exe=MyApp",
                                                "Sub Setup.exe=Sub", "Lib Setup.exe=Lib",
                                                "Copied Setup.exe=Copied", "Edge Setup.exe=Edge"}));

  // The id follows the file: it changes when the file grows.
  auto ids = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : programs::list_recent_installers(programs::download_folders("D:\\Biblioteca"),
                                                              programs::kRecentInstallerAge)) {
      out[entry.file] = entry.id;
    }
    return out;
  };
  auto before = ids();
  const std::string grown = std::string(kDownloads) + "\\MyApp-Installer.exe";
  ASSERT_EQ(before[grown].size(), 64u);
  std::filesystem::resize_file(pc_.host(grown), 1000);
  // Resizing touched the write time; setting the same age again leaves the size as the difference
  // that changes the id.
  set_age(grown, 100s);
  auto after = ids();
  EXPECT_NE(after[grown], before[grown]);
  EXPECT_EQ(after[std::string(kDownloads) + "\\Edge Setup.exe"], before[std::string(kDownloads) + "\\Edge Setup.exe"]);
}

TEST_F(InstallerFilesTest, Plans) {
  const std::string apps = kApps;
  std::vector<programs::UninstallEntry> installed(2);
  installed[0].key = "zm";
  installed[0].display_name = "Zoom Workplace";
  installed[1].key = "ab";
  installed[1].display_name = "Ab";
  const std::string inno = "MZ....Inno Setup Setup Data (6.2.0)";
  struct Case {
    std::string name;
    std::string head;
    std::uint64_t size;
    InstallerKind kind;
    std::optional<std::string> update_of;
    std::optional<std::string> target;
  };
  // The limit is inclusive: 200 MiB gets a folder and 199 does not. Other has no known switch for
  // a folder, so size does not help it. An update gets no folder either, whatever its size. The
  // match works both ways, Zoom with Zoom Workplace and Zoom Workplace Extra with it, but a name
  // as short as Ab matches nothing.
  const std::vector<Case> cases = {
      {"Big Setup.exe", inno, 200 * kMiB, InstallerKind::Inno, std::nullopt, apps + "\\Big"},
      {"Less Setup.exe", inno, 199 * kMiB, InstallerKind::Inno, std::nullopt, std::nullopt},
      {"Other Setup.exe", "MZ", 200 * kMiB, InstallerKind::Other, std::nullopt, std::nullopt},
      {"Nsis.exe", "MZ NullsoftInst", 300 * kMiB, InstallerKind::Nsis, std::nullopt, apps + "\\Nsis"},
      {"Zoom.exe", inno, 300 * kMiB, InstallerKind::Inno, "Zoom Workplace", std::nullopt},
      {"Zoom Workplace Extra.exe", "MZ", 64, InstallerKind::Other, "Zoom Workplace", std::nullopt},
      {"Ab.exe", "MZ", 64, InstallerKind::Other, std::nullopt, std::nullopt},
      {"Paquete.MSI", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 250 * kMiB, InstallerKind::Msi, std::nullopt,
       apps + "\\Paquete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = installer(c.name, c.head, c.size);
    auto plan = programs::plan_installer(path, installed, apps, 200 * kMiB);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->kind, c.kind);
    EXPECT_EQ(plan->bytes, c.size);
    EXPECT_EQ(plan->update_of, c.update_of);
    EXPECT_EQ(plan->target, c.target);
  }
  // Building this array creates the first three files; the fourth path is left without one. The
  // extension and the content must agree, so a valid MZ head does not help notas.txt or Fake.msi.
  const std::pair<std::string, std::string> refused[] = {
      {installer("Fake Setup.exe", "PK zip"), "Fake Setup.exe no es un instalador (.exe o .msi)."},
      {installer("Fake.msi", "MZ123456"), "Fake.msi no es un instalador (.exe o .msi)."},
      {installer("notas.txt", "MZ"), "notas.txt no es un instalador (.exe o .msi)."},
      {std::string(kDownloads) + "\\Falta.exe", "No se encuentra el instalador."},
  };
  for (const auto& [path, text] : refused) {
    EXPECT_EQ(programs::plan_installer(path, installed, apps, 200 * kMiB), fail(text)) << path;
  }
}

// The target folder goes into the installer's command line: a library root from quib.db that
// could break out of its quotes or climb with "..", and a program name that would name the
// applications folder or its parent, refuse the plan.
TEST_F(InstallerFilesTest, TargetsThatCannotTravelInACommandLineAreRefused) {
  const std::string inno = "MZ....Inno Setup Setup Data (6.2.0)";
  // The size has to reach the limit, or no target would be worked out and the path would not be
  // checked.
  const std::string big = installer("Big Setup.exe", inno, 200 * kMiB);
  const std::string dots = installer("Puntos.exe", inno, 200 * kMiB);
  version(dots, R"({"strings": {"040904B0": {"ProductName": ".."}}})");
  // The quote after B would end the folder's value, and msiexec would read the rest as another
  // property.
  const std::string quoted = "D:\\B\" TRANSFORMS=\"C:\\x.mst\\Aplicaciones";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {big, quoted, "Ruta no válida: " + quoted + "\\Big"},
      {big, "D:\\Biblioteca\\..\\Windows\\Aplicaciones",
       "Ruta no válida: D:\\Biblioteca\\..\\Windows\\Aplicaciones\\Big"},
      {dots, kApps, "Ruta no válida: D:\\Biblioteca\\Aplicaciones\\.."},
  };
  for (const auto& [path, apps, text] : cases) {
    EXPECT_EQ(programs::plan_installer(path, {}, apps, 200 * kMiB), fail(text)) << apps;
  }
  // Names that are empty or just dots once trimmed give no folder.
  for (const char* name : {"", ".", "..", " . "}) {
    EXPECT_EQ(programs::install_target_folder(kApps, name), std::nullopt) << name;
  }
  EXPECT_EQ(programs::install_target_folder(kApps, "Foo Bar"), std::string(kApps) + "\\Foo Bar");
}

TEST_F(InstallerFilesTest, NewestInstallerAcrossTheDownloadFolders) {
  EXPECT_EQ(programs::newest_installer(programs::download_folders("D:\\Biblioteca")), std::nullopt);
  installer("a.exe", "MZ", 64, 500s);
  // Three folders down is still searched. c.exe is newer but one level deeper, and .exe is the
  // newest but has no name before its extension, so this file wins. Its MZ head shows that content
  // does not matter here.
  installer("b.msi", "MZ", 64, 100s, std::string(kDownloads) + "\\1\\2\\3");
  installer("c.exe", "MZ", 64, 10s, std::string(kDownloads) + "\\1\\2\\3\\4");
  installer(".exe", "MZ", 64, 1s);
  installer("d.exe", "MZ", 64, 300s, "D:\\Biblioteca\\Descargas");
  EXPECT_EQ(programs::newest_installer(programs::download_folders("D:\\Biblioteca")),
            std::string(kDownloads) + "\\1\\2\\3\\b.msi");
}

}  // namespace
}  // namespace quib::test
