// The Uninstall registry scan and its filter on small emulated registries, and the text helpers
// on registry values.
#include "core/programs/uninstall_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using namespace std::string_literals;
using platform::Hive;
using platform::RegType;
using platform::RegValue;
using programs::UninstallEntry;

// Tests reading Uninstall entries out of an emulated registry, filtering them, and turning their
// text values into paths and commands. The tests write values through os(), and the scan then
// reads them back root by root. The filter works on the scan's result and drops hidden, nameless
// and duplicate entries. Environment variables have to be set before the read that expands them.
// The later tests cover the text helpers and the opening of an uninstall command, whose calls are
// checked through the shell log.
constexpr const char* kHklm = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kWow = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class UninstallRegistryTest : public ::testing::Test {
 protected:
  // An ASSERT in a helper leaves the helper, not the test, so after a failed write the test is
  // marked as failed but keeps running.
  void set(Hive hive, const std::string& key, const std::string& name, RegValue value) {
    ASSERT_TRUE(os().registry().set_value(hive, key, name, value));
  }
  // The subkey comes into being through its first value, so an empty list would register nothing.
  void program(Hive hive, const char* root, const std::string& subkey,
               std::initializer_list<std::pair<const char*, RegValue>> values) {
    for (const auto& [name, value] : values) set(hive, std::string(root) + "\\" + subkey, name, value);
  }
  // Returns the keys in the filter's order, so comparing with a vector checks the order as well as
  // the selection.
  std::vector<std::string> kept_keys(programs::CurrentUserKey user) {
    std::vector<std::string> keys;
    for (const auto& entry :
         programs::filter_uninstall_entries(programs::scan_uninstall_registry(user))) {
      keys.push_back(entry.key);
    }
    return keys;
  }
  TestPc pc_;
};

TEST_F(UninstallRegistryTest, ScanReadsTypedValuesFromEveryRoot) {
  // ProgramFiles is defined and NADA is not. The expected location therefore shows both outcomes:
  // a known variable is replaced and an unknown one stays as written, percent signs included.
  os().env().set_variable("ProgramFiles", "C:\\Program Files");
  // The s suffix keeps the two trailing NULs in the name; they and the padding must be stripped to
  // leave Foo. The blank Publisher has to read as absent, and a SystemComponent of 0 must leave
  // that field at its default.
  program(Hive::LocalMachine, kHklm, "{AAA}",
          {{"DisplayName", RegValue::sz("  Foo  \0\0"s)},
           {"InstallLocation", RegValue{RegType::ExpandSz, "%ProgramFiles%\\Foo%NADA%", {}, 0, {}}},
           {"EstimatedSize", RegValue::dword(2048)},
           {"Publisher", RegValue::sz("   ")},
           {"SystemComponent", RegValue::dword(0)}});
  program(Hive::CurrentUser, kHklm, "Bar", {{"DisplayName", RegValue::sz("Bar")}});
  auto machine = programs::scan_uninstall_registry(programs::CurrentUserKey::Excluded);
  ASSERT_EQ(machine.size(), 1u);
  // The entry is compared as a whole, so the fields not set here are checked to have kept their
  // defaults.
  UninstallEntry expected;
  expected.key = "{AAA}";
  expected.display_name = "Foo";
  expected.install_location = "C:\\Program Files\\Foo%NADA%";
  expected.estimated_size_kb = 2048;
  expected.registry_path = std::string("HKLM\\") + kHklm + "\\{AAA}";
  EXPECT_EQ(machine[0], expected);
  auto all = programs::scan_uninstall_registry(programs::CurrentUserKey::Included);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].registry_path, std::string("HKCU\\") + kHklm + "\\Bar");
  // A root that cannot be opened is skipped and named, the others are still read; a missing
  // root (the WOW6432Node one here) holds no program and was read.
  pc_.pc().faults().fail_next_at("RegOpenKeyEx", kHklm, 1, 5);
  // The fault names a path without a hive, and both hives use the same path. Its single shot lands
  // on HKLM because that root is opened first, which leaves Bar from HKCU as the one entry. The
  // last scan of the test meets no fault and reports no unread root.
  auto scan = programs::scan_uninstall_roots(programs::CurrentUserKey::Included);
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0].key, "Bar");
  EXPECT_EQ(scan.unread_roots, std::vector<std::string>{std::string("HKLM\\") + kHklm});
  // The root is the entry's registry path without its last part, here without \Bar.
  EXPECT_EQ(programs::registry_root_of(scan.entries[0]), std::string("HKCU\\") + kHklm);
  EXPECT_TRUE(programs::scan_uninstall_roots(programs::CurrentUserKey::Included).unread_roots.empty());
}

// A value longer than any name, path or command is read as absent, never cut.
TEST_F(UninstallRegistryTest, OverlongValuesAreAbsent) {
  // Tests both sides of the limit: a text of exactly kMaxRegistryTextBytes is kept whole, and one
  // byte more makes the value absent, for plain and expandable strings alike.
  const std::string longest(programs::kMaxRegistryTextBytes, 'n');
  program(Hive::LocalMachine, kHklm, "Largo",
          {{"DisplayName", RegValue::sz(longest + "n")},
           {"InstallLocation", RegValue{RegType::ExpandSz, longest + "n", {}, 0, {}}},
           {"Publisher", RegValue::sz(longest)}});
  auto entries = programs::scan_uninstall_registry(programs::CurrentUserKey::Excluded);
  // The entry survives the loss of its name, because dropping nameless entries is the filter's job
  // and not the scan's.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].display_name, std::nullopt);
  EXPECT_EQ(entries[0].install_location, std::nullopt);
  EXPECT_EQ(entries[0].publisher, longest);
}

TEST_F(UninstallRegistryTest, FilterKeepsWhatAUserWouldRecognise) {
  program(Hive::LocalMachine, kHklm, "Blank", {{"DisplayName", RegValue::sz("   ")}});
  program(Hive::LocalMachine, kHklm, "NoName", {{"Publisher", RegValue::sz("Acme")}});
  // An empty ParentKeyName counts as having no parent, so this entry stays, while the one whose
  // parent is Office is dropped.
  program(Hive::LocalMachine, kHklm, "EmptyParent",
          {{"DisplayName", RegValue::sz("Con padre vacío")}, {"ParentKeyName", RegValue::sz("")}});
  program(Hive::LocalMachine, kHklm, "Parent",
          {{"DisplayName", RegValue::sz("Parche")}, {"ParentKeyName", RegValue::sz("Office")}});
  program(Hive::LocalMachine, kHklm, "Security",
          {{"DisplayName", RegValue::sz("KB1")}, {"ReleaseType", RegValue::sz("Security Update")}});
  // A rollup is kept although a security update is dropped, so the filter looks at the ReleaseType
  // text and not just at its presence.
  program(Hive::LocalMachine, kHklm, "Rollup",
          {{"DisplayName", RegValue::sz("KB2")}, {"ReleaseType", RegValue::sz("Update Rollup")}});
  // SystemComponent hides an entry when it is the number 1; the text 1 is of another type and is
  // ignored.
  program(Hive::LocalMachine, kHklm, "SysString",
          {{"DisplayName", RegValue::sz("Texto 1")}, {"SystemComponent", RegValue::sz("1")}});
  program(Hive::LocalMachine, kHklm, "SysDword",
          {{"DisplayName", RegValue::sz("Oculto")}, {"SystemComponent", RegValue::dword(1)}});
  program(Hive::LocalMachine, kHklm, "{PRODUCT}", {{"DisplayName", RegValue::sz("Suite")}});
  // This key equals {PRODUCT} except for case, and Twin below repeats its display name except for
  // case. Either match makes an entry a duplicate, and the one from the first root is kept.
  program(Hive::LocalMachine, kWow, "{product}", {{"DisplayName", RegValue::sz("Otra suite")}});
  program(Hive::LocalMachine, kWow, "Twin", {{"DisplayName", RegValue::sz("SUITE")}});
  EXPECT_EQ(kept_keys(programs::CurrentUserKey::Excluded),
            (std::vector<std::string>{"EmptyParent", "Rollup", "SysString", "{PRODUCT}"}));
  auto scanned = programs::scan_uninstall_registry(programs::CurrentUserKey::Excluded);
  // This searches the unfiltered scan with an exact comparison, so the lower-case {product} from
  // the other root cannot be picked by mistake.
  auto product = std::find_if(scanned.begin(), scanned.end(),
                              [](const UninstallEntry& e) { return e.key == "{PRODUCT}"; });
  ASSERT_NE(product, scanned.end());
  EXPECT_EQ(product->registry_path, std::string("HKLM\\") + kHklm + "\\{PRODUCT}");
}

TEST_F(UninstallRegistryTest, CommandPathsAndUninstallCommands) {
  os().env().set_variable("SystemRoot", "C:\\Windows");
  const std::pair<const char*, std::optional<std::string>> paths[] = {
      {"\"C:\\Program Files\\Foo\\unins000.exe\" /SILENT", "C:\\Program Files\\Foo\\unins000.exe"},
      {"MsiExec.exe /X{1234}", "MsiExec.exe"},
      {"\\??\\C:\\Windows\\drv.sys", "C:\\Windows\\drv.sys"},
      {"%NADA%\\a.exe /q", "%NADA%\\a.exe"},
      {"%SystemRoot%\\x.dll,0", "C:\\Windows\\x.dll"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [command, expected] : paths) {
    EXPECT_EQ(programs::parse_command_path(command), expected) << command;
  }
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(*programs::split_uninstall_command("C:\\X\\U.EXE /S"), (Split{"C:\\X\\U.EXE", "/S"}));
  EXPECT_EQ(*programs::split_uninstall_command("\"C:\\X\\u.exe\""), (Split{"C:\\X\\u.exe", ""}));
  // An absent command and a blank one differ: the first falls back to the Windows Settings page
  // for installed apps, the second is an error.
  EXPECT_EQ(*programs::split_uninstall_command(std::nullopt),
            (Split{"ms-settings:appsfeatures", ""}));
  EXPECT_EQ(programs::split_uninstall_command("  ").error(), "no se sabe cómo desinstalarlo");
}

TEST_F(UninstallRegistryTest, UninstallCommandsAreOpenedWithoutWaiting) {
  pc_.write("C:\\X\\U.EXE");
  EXPECT_TRUE(programs::open_uninstall_command("C:\\X\\U.EXE /S"));
  EXPECT_TRUE(programs::open_uninstall_command(std::nullopt));
  auto missing = programs::open_uninstall_command("C:\\Nada\\u.exe");
  ASSERT_FALSE(missing);
  // Windows error 2 means that the file was not found.
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
  EXPECT_EQ(programs::open_uninstall_command(" ").error(), "no se sabe cómo desinstalarlo");
  std::ifstream log(pc_.dir() / "log" / "shell.jsonl");
  std::string line;
  std::vector<std::string> files;
  while (std::getline(log, line)) files.push_back(nlohmann::json::parse(line)["file"]);
  // The missing uninstaller was still handed to the shell, which is where its error came from. The
  // blank command left no line, so it was refused earlier.
  EXPECT_EQ(files, (std::vector<std::string>{"C:\\X\\U.EXE", "ms-settings:appsfeatures",
                                             "C:\\Nada\\u.exe"}));
}

TEST_F(UninstallRegistryTest, FileAddressesAndShellFolders) {
  // Three slashes are required after file:, and forward slashes become backslashes. A broken
  // escape such as %2 or %zz is kept literally, while %C3%A9 decodes as UTF-8 to é. The lone byte
  // %FF is not valid UTF-8 and rejects the whole address. An address with nothing after the
  // slashes gives an empty path, not an absent one.
  const std::pair<const char*, std::optional<std::string>> uris[] = {
      {"file:///C:/Program%20Files/App/logo.png", "C:\\Program Files\\App\\logo.png"},
      {"file://C:/x.png", std::nullopt},
      {"file:///", ""},
      {"file://", std::nullopt},
      {"http:///C:/x.png", std::nullopt},
      {"file:///C:/a%2", "C:\\a%2"},
      {"file:///C:/%zz%C3%A9", "C:\\%zzé"},
      {"file:///C:/%FF", std::nullopt},
  };
  for (const auto& [uri, expected] : uris) EXPECT_EQ(programs::file_uri_to_path(uri), expected) << uri;

  const std::string folders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  os().env().set_variable("USERPROFILE", "C:\\Users\\usuario");
  set(Hive::CurrentUser, folders, "My Pictures",
      RegValue{RegType::ExpandSz, "%USERPROFILE%\\Pictures\\\\", {}, 0, {}});
  set(Hive::CurrentUser, folders, "Raro", RegValue::sz("\\\\"));
  // The variable is expanded and both trailing backslashes are removed.
  EXPECT_EQ(programs::read_user_shell_folder("My Pictures"), "C:\\Users\\usuario\\Pictures");
  // Trimming a value made of backslashes leaves an empty string, which stays distinct from the
  // absent result for a value that does not exist.
  EXPECT_EQ(programs::read_user_shell_folder("Raro"), "");
  EXPECT_EQ(programs::read_user_shell_folder("Falta"), std::nullopt);
}

}  // namespace
}  // namespace quib::test
