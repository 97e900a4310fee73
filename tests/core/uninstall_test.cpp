// Uninstalling one program: the choice of method, the orphan entry's copy and deletion through
// reg.exe, the Store removal, and the uninstall of a whole installation group, on small PCs.
#include "core/programs/uninstall.h"
#include "core/programs/program_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/emulated/store_state.h"
#include "platform/platform.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using platform::Hive;
using platform::RegValue;
using platform::emulated::EffectKind;
using platform::emulated::PcConfig;
using platform::emulated::ToolRule;
using programs::UninstallEntry;
using programs::UninstallKind;
using programs::UninstallMethod;

// Follows an uninstall from the choice of method to its effects on an emulated PC.
// uninstall_method_for_entry picks a method for an entry, and uninstall_program_task finds the
// program by key and carries the method out: it opens the uninstaller, copies and deletes an
// orphan key with reg.exe, removes a Store app through PowerShell, or works through a group's
// members. Tests arrange registry, files and tool rules first, then check the reply, what remains,
// and two logs: shell.jsonl for what was opened and tools.jsonl for the tools run. A reply is
// finished when the removal has been completed, not when an uninstaller was merely opened.
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
// This folder sits beside the database. The task receives just the database path, so it has to
// derive the backup folder from it.
constexpr const char* kBackups = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\entradas_quitadas";

using test::log_lines;

// Wraps the expected method in an optional, so that a case without any method can be written as
// nullopt in the same table.
std::optional<UninstallMethod> method(UninstallKind kind, std::string value) {
  return UninstallMethod{kind, std::move(value)};
}

TEST(UninstallMethods, EachEntryGetsTheFirstMethodThatApplies) {
  test::TestPc pc;
  // Foo has an uninstaller on disk and Bar is just a folder. Paths under C:\Nada are never created
  // and stand for what is gone.
  pc.write("C:\\Program Files\\Foo\\unins.exe", "exe");
  pc.mkdirs("C:\\Program Files\\Bar");
  struct Case {
    const char* what;
    UninstallEntry entry;
    std::optional<UninstallMethod> expected;
  };
  // The parameters follow the order uninstall, quiet, location. Leaving one out means that the
  // value is absent, which is a different input from a blank string.
  auto entry = [](std::optional<std::string> uninstall, std::optional<std::string> quiet = {},
                  std::optional<std::string> location = {}) {
    UninstallEntry e;
    e.key = "Foo";
    e.registry_path = std::string("HKCU\\") + kUninstall + "\\Foo";
    e.uninstall_string = std::move(uninstall);
    e.quiet_uninstall_string = std::move(quiet);
    e.install_location = std::move(location);
    return e;
  };
  // The family is what follows the store: prefix, so this key yields a Store method with an empty
  // value. The copy below has no prefix and yields no method at all.
  UninstallEntry store;
  store.key = "store:";
  store.is_store = true;
  UninstallEntry store_without_prefix = store;
  store_without_prefix.key = "Juego_8wekyb3d8bbwe";
  // An orphan is removed by deleting its registry key, so without a path there is nothing to act
  // on and no method is offered.
  UninstallEntry orphan_without_path = entry("C:\\Nada\\u.exe");
  orphan_without_path.registry_path.reset();
  const std::string foo_path = std::string("HKCU\\") + kUninstall + "\\Foo";
  // A Windows Installer command with a complete braced code is rebuilt: /I{1234-ABCD} REBOOT=R
  // becomes /X{1234-ABCD} /passive /norestart, keeping the code's case and dropping the extra
  // argument. Without the closing brace the command stays as stored. A blank quiet string is
  // ignored, but any other is passed on untrimmed. An entry is an orphan when its uninstaller is
  // missing and its folder is missing, unknown or just quotes and blanks; a command that runs
  // msiexec is not treated as one.
  const std::vector<Case> cases = {
      {"msi install command", entry("MsiExec.exe /I{1234-ABCD} REBOOT=R"),
       method(UninstallKind::Quiet, "MsiExec.exe /X{1234-ABCD} /passive /norestart")},
      {"msi removal keeps case", entry("msiexec /x{AbC}"),
       method(UninstallKind::Quiet, "MsiExec.exe /X{AbC} /passive /norestart")},
      {"msi package", entry("msiexec.exe /package foo.msi"),
       method(UninstallKind::Normal, "msiexec.exe /package foo.msi")},
      {"msi without brace", entry("MsiExec.exe /I{1234"),
       method(UninstallKind::Normal, "MsiExec.exe /I{1234")},
      {"blank quiet string", entry("C:\\Program Files\\Foo\\unins.exe /S", "   "),
       method(UninstallKind::Normal, "C:\\Program Files\\Foo\\unins.exe /S")},
      {"quiet string as stored", entry("C:\\Program Files\\Foo\\unins.exe", " q.exe /S "),
       method(UninstallKind::Quiet, " q.exe /S ")},
      {"store", store, method(UninstallKind::Store, "")},
      {"store key without prefix", store_without_prefix, std::nullopt},
      {"gone uninstaller, folder there", entry("C:\\Nada\\u.exe /S", {}, "C:\\Program Files\\Bar"),
       method(UninstallKind::Normal, "C:\\Nada\\u.exe /S")},
      {"gone uninstaller, no folder", entry("C:\\Nada\\u.exe /S"),
       method(UninstallKind::Orphan, foo_path)},
      {"gone uninstaller, quotes only", entry("C:\\Nada\\u.exe", {}, " \"\" "),
       method(UninstallKind::Orphan, foo_path)},
      {"gone uninstaller, blanks in quotes", entry("C:\\Nada\\u.exe", {}, "\" \""),
       method(UninstallKind::Orphan, foo_path)},
      {"gone uninstaller, folder gone", entry("C:\\Nada\\u.exe", {}, "C:\\Program Files\\Nada"),
       method(UninstallKind::Orphan, foo_path)},
      {"gone msi is no orphan", entry("C:\\Nada\\msiexec.exe /I x"),
       method(UninstallKind::Normal, "C:\\Nada\\msiexec.exe /I x")},
      {"orphan without registry path", orphan_without_path, std::nullopt},
      {"no strings", entry(std::nullopt), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(programs::uninstall_method_for_entry(c.entry), c.expected) << c.what;
  }
}

TEST(UninstallMethods, OrphanKeysAndTheirCopyNames) {
  const std::pair<std::string, bool> keys[] = {
      {std::string("HKCU\\") + kUninstall + "\\Foo Bar 2.1", true},
      {std::string("hklm\\") + kUninstall + "\\{AB-12}", true},
      {std::string("HKU\\") + kUninstall + "\\Foo", false},
      {"HKCU\\Software\\Foo", false},
      {std::string("HKCU\\") + kUninstall + "\\A&B", false},
      {std::string("HKCU\\") + kUninstall + "\\50%", false},
      {std::string("HKCU\\") + kUninstall + "\\a^b", false},
      {std::string("HKCU\\") + kUninstall + "\\..\\x", false},
      {std::string("HKCU\\") + kUninstall + "\\a\"b", false},
      {std::string("HKCU\\") + kUninstall + "\\a\nb", false},
      {"HKCU", false},
  };
  for (const auto& [key, valid] : keys) {
    EXPECT_EQ(programs::valid_orphan_registry_key(key), valid) << key;
  }
  // The name comes from the last part of the path. Letters, digits and hyphens stay, including é
  // and ², and other characters become underscores: the two spaces and the dot of Foo Bar 2.1 give
  // Foo_Bar_2_1.reg.
  const std::pair<const char*, const char*> names[] = {
      {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo Bar 2.1",
       "Foo_Bar_2_1.reg"},
      {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AB-12}", "_AB-12_.reg"},
      {"HKCU\\X\\Uninstall\\Año é²", "Año_é².reg"},
  };
  for (const auto& [path, name] : names) {
    EXPECT_EQ(programs::orphan_backup_file_name(path), name) << path;
  }
}

class UninstallTest : public ::testing::Test {
 protected:
  // Silent Windows Installer commands are opened from System32, so that file has to exist on the
  // PC.
  UninstallTest() { pc_.write("C:\\Windows\\System32\\msiexec.exe", "exe"); }

  // Writes text values under the given hive. A failed write ends this helper but not the calling
  // test.
  void program(Hive hive, const std::string& key,
               std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      ASSERT_TRUE(os().registry().set_value(hive, std::string(kUninstall) + "\\" + key, name,
                                            RegValue::sz(value)));
    }
  }
  bool registered(Hive hive, const std::string& key) {
    return os().registry().key_exists(hive, std::string(kUninstall) + "\\" + key);
  }
  // Each call looks the program up again, so repeating a key after a removal can reach another
  // entry with the same name.
  Result<programs::UninstallReply, std::string> uninstall(std::string_view key) {
    return programs::uninstall_program_task(kDbPath, key);
  }
  // A suite of two per-language entries, each removed by its own uninstaller.
  void suite(const char* first_name = "Suite Ofimática") {
    for (const char* lang : {"es-es", "en-us"}) {
      // The comparison goes through std::string to compare the text; two char pointers would
      // compare addresses.
      program(Hive::LocalMachine, std::string("Suite - ") + lang,
              {{"DisplayName", lang == std::string("es-es") ? first_name : "Suite Ofimática"},
               {"Publisher", "Acme"},
               {"DisplayVersion", "16.0"},
               {"InstallLocation", "C:\\Program Files\\Suite"},
               {"UninstallString", std::string("C:\\Program Files\\Acme\\unins.exe /lang=") + lang}});
    }
    // With the uninstaller and the folder both present, neither member is taken for an orphan.
    pc_.write("C:\\Program Files\\Acme\\unins.exe", "exe");
    pc_.mkdirs("C:\\Program Files\\Suite");
  }

  test::TestPc pc_;
};

TEST_F(UninstallTest, AnOrphanEntryIsCopiedAndDeletedWithoutAShell) {
  // The same key exists in both hives, so the loop below can ask twice for one name. The first
  // call removes the HKLM entry, and the second then finds the HKCU one.
  program(Hive::CurrentUser, "Foo Bar 2.1",
          {{"DisplayName", "Foo Bar"}, {"UninstallString", "C:\\Nada\\unins.exe"}});
  program(Hive::LocalMachine, "Foo Bar 2.1",
          {{"DisplayName", "Foo Bar"}, {"UninstallString", "C:\\Nada\\unins.exe"}});
  // The machine's entry comes first in the scan, then the user's.
  for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
    auto reply = uninstall("Foo Bar 2.1");
    ASSERT_TRUE(reply) << reply.error();
    const std::string root = hive == Hive::LocalMachine ? "HKLM\\" : "HKCU\\";
    EXPECT_EQ(reply->method,
              (UninstallMethod{UninstallKind::Orphan, root + kUninstall + "\\Foo Bar 2.1"}));
    EXPECT_TRUE(reply->finished);
    EXPECT_FALSE(registered(hive, "Foo Bar 2.1"));
  }
  // A copy never replaces another.
  std::string first = pc_.read(std::string(kBackups) + "\\Foo_Bar_2_1.reg");
  // Both entries produce the same file name, so the second copy gets the suffix (2).
  std::string second = pc_.read(std::string(kBackups) + "\\Foo_Bar_2_1 (2).reg");
  // The copy starts with the UTF-16 little-endian byte order mark followed by Win in two-byte
  // characters. The s suffix is needed because the literal contains NULs.
  EXPECT_TRUE(first.starts_with("\xFF\xFEW\0i\0n\0"s)) << first.size();
  // The contents differ because the copies were exported from different hives.
  EXPECT_NE(first, second);

  auto tools = log_lines(pc_, "tools.jsonl");
  std::vector<std::string> runs;
  int elevated = 0;
  for (const json& line : tools) {
    EXPECT_EQ(line["program"], "C:\\Windows\\System32\\reg.exe");
    // The first argument is the reg.exe verb and the second is the key, passed as one argument
    // despite its spaces.
    runs.push_back(line["args"][0].get<std::string>() + " " + line["args"][1].get<std::string>());
    elevated += line["elevated"].get<bool>() ? 1 : 0;
  }
  const std::string hklm = std::string("HKLM\\") + kUninstall + "\\Foo Bar 2.1";
  const std::string hkcu = std::string("HKCU\\") + kUninstall + "\\Foo Bar 2.1";
  // For both entries the export comes before the delete, so a copy has been made by the time the
  // key is removed.
  EXPECT_EQ(runs, (std::vector<std::string>{"export " + hklm, "delete " + hklm, "export " + hkcu,
                                            "delete " + hkcu}));
  // One of the four runs is elevated. The count does not say which, but the next test shows that
  // an HKLM entry stays when elevation is refused.
  EXPECT_EQ(elevated, 1);
  // The /y switch keeps reg.exe from asking about overwriting a file, and /reg:64 selects the
  // 64-bit view of the registry.
  EXPECT_EQ(tools[0]["args"], json({"export", hklm, std::string(kBackups) + "\\Foo_Bar_2_1.reg",
                                    "/y", "/reg:64"}));
}

TEST_F(UninstallTest, OrphanRemovalsThatFail) {
  program(Hive::LocalMachine, "Foo", {{"DisplayName", "Foo"}, {"UninstallString", "C:\\Nada\\u.exe"}});
  // Nothing is wrong with this entry except the & in its key, so it is chosen as an orphan and
  // refused when the key is validated.
  program(Hive::CurrentUser, "A&B", {{"DisplayName", "A y B"}, {"UninstallString", "C:\\Nada\\u.exe"}});
  // The refusal stays in force for the rest of the test. The later entries are in HKCU, and their
  // errors are different ones.
  pc_.edit([](PcConfig& config) { config.elevation = platform::emulated::ElevationPolicy::Refuse; });
  EXPECT_EQ(uninstall("Foo").error(),
            "No se pudo desinstalar: no se concedió el permiso de administrador");
  EXPECT_TRUE(registered(Hive::LocalMachine, "Foo"));

  // Clears what the first attempt may have left, so that the missing folder and empty log below
  // speak for A&B alone.
  std::filesystem::remove_all(pc_.host(kBackups));
  std::filesystem::remove(pc_.dir() / "log" / "tools.jsonl");
  EXPECT_EQ(uninstall("A&B").error(),
            "No se pudo desinstalar: entrada del registro con caracteres no válidos");
  EXPECT_TRUE(registered(Hive::CurrentUser, "A&B"));
  EXPECT_FALSE(pc_.exists(kBackups));
  EXPECT_TRUE(log_lines(pc_, "tools.jsonl").empty());

  // The export failing deletes nothing.
  pc_.edit([](PcConfig& config) {
    // The rule makes exports end with exit code 1 and covers no other verb, so a delete run after
    // it could still have succeeded and would be noticed.
    config.tools = {{"C:\\Windows\\System32\\reg.exe", {"export", "**"}, 1, "", ""}};
  });
  program(Hive::CurrentUser, "Baz", {{"DisplayName", "Baz"}, {"UninstallString", "C:\\Nada\\u.exe"}});
  EXPECT_EQ(uninstall("Baz").error(), "No se pudo desinstalar: no se pudo quitar la entrada");
  EXPECT_TRUE(registered(Hive::CurrentUser, "Baz"));
}

TEST_F(UninstallTest, SingleEntriesAreOpenedOrRemoved) {
  // The entry has both commands and its uninstaller exists, so the Quiet result shows that the
  // silent command is preferred.
  program(Hive::CurrentUser, "Quiet", {{"DisplayName", "Quiet"},
                                        {"QuietUninstallString", "\"C:\\Program Files\\Q\\u.exe\" /S"},
                                        {"UninstallString", "C:\\Program Files\\Q\\u.exe"}});
  program(Hive::LocalMachine, "{1234-ABCD}",
          {{"DisplayName", "Msi"}, {"UninstallString", "MsiExec.exe /I{1234-ABCD} REBOOT=R"}});
  pc_.write("C:\\Program Files\\Q\\u.exe", "exe");

  // The lookup is case-sensitive: quiet does not find Quiet. Nothing is opened either, since the
  // shell log below has just the two later entries.
  EXPECT_EQ(uninstall("quiet").error(), "Ese programa ya no está instalado.");
  auto quiet = uninstall("Quiet");
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(quiet->method.kind, UninstallKind::Quiet);
  // The uninstaller is opened without waiting for it, so the reply cannot say that the removal is
  // done.
  EXPECT_FALSE(quiet->finished);
  auto msi = uninstall("{1234-ABCD}");
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->method,
            (UninstallMethod{UninstallKind::Quiet, "MsiExec.exe /X{1234-ABCD} /passive /norestart"}));
  EXPECT_FALSE(msi->finished);

  auto opened = log_lines(pc_, "shell.jsonl");
  ASSERT_EQ(opened.size(), 2u);
  // The quoted command is split for the shell: the file loses its quotes and /S travels separately
  // as the parameters.
  EXPECT_EQ(opened[0]["file"], "C:\\Program Files\\Q\\u.exe");
  EXPECT_EQ(opened[0]["parameters"], "/S");
  // The stored command names a bare MsiExec.exe, and it is opened by its full System32 path.
  EXPECT_EQ(opened[1]["file"], "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(opened[1]["parameters"], "/X{1234-ABCD} /passive /norestart");
}

TEST_F(UninstallTest, AStoreAppIsRemovedWithItsFamilyQuoted) {
  // The three bytes are U+2019, the right single quotation mark. PowerShell accepts it as a single
  // quote, so inside a quoted name it would end the string.
  auto package = platform::emulated::default_store_package("Juego\xE2\x80\x99s");
  platform::emulated::write_store_state(pc_.dir(), json{{"packages", {package}}});
  const std::string family = "Juego\xE2\x80\x99s_8wekyb3d8bbwe";
  auto reply = uninstall("store:" + family);
  ASSERT_TRUE(reply) << reply.error();
  // The method carries the family without the store: prefix of the key.
  EXPECT_EQ(reply->method, (UninstallMethod{UninstallKind::Store, family}));
  EXPECT_TRUE(reply->finished);
  EXPECT_TRUE(platform::emulated::read_store_state(pc_.dir())["packages"].empty());
  auto tools = log_lines(pc_, "tools.jsonl");
  ASSERT_EQ(tools.size(), 1u);
  // The mark in the family appears twice here, which is how PowerShell writes a quote inside a
  // single-quoted string. The script is one argument and begins with the kPinModulePath text.
  EXPECT_EQ(tools[0]["args"][5], std::string(programs::kPinModulePath) + "Get-AppxPackage -PackageFamilyName 'Juego\xE2\x80\x99\xE2\x80\x99s"
                                 "_8wekyb3d8bbwe' | Remove-AppxPackage");

  // PowerShell refusing the removal.
  platform::emulated::write_store_state(pc_.dir(), json{{"packages", {package}}});
  pc_.edit([](PcConfig& config) {
    config.tools = {{"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", {"**"}, 1,
                     "", ""}};
  });
  EXPECT_EQ(uninstall("store:" + family).error(), "No se pudo desinstalar: Windows no ha dejado quitarla");
}

// A Store listing that failed is no proof that the app is gone: the answer is the listing's
// error, and nothing runs.
TEST_F(UninstallTest, AFailedStoreListingAnswersItsErrorForAStoreApp) {
  auto package = platform::emulated::default_store_package("Juego");
  // The app really is installed, so answering that it is gone would be wrong as well as unproven.
  platform::emulated::write_store_state(pc_.dir(), json{{"packages", {package}}});
  pc_.pc().faults().fail_next("FindPackagesForUser", 1, 0x80004005);
  EXPECT_EQ(uninstall("store:Juego_8wekyb3d8bbwe").error(),
            "No se pudo desinstalar: Error no especificado (0x80004005)");
  EXPECT_TRUE(log_lines(pc_, "tools.jsonl").empty());
  EXPECT_EQ(platform::emulated::read_store_state(pc_.dir())["packages"].size(), 1u);
  // A desktop program's key is looked up in the registry, which answered.
  pc_.pc().faults().fail_next("FindPackagesForUser", 1, 0x80004005);
  EXPECT_EQ(uninstall("Nada").error(), "Ese programa ya no está instalado.");
}

// A value PowerShell could not carry starts nothing.
TEST_F(UninstallTest, AFamilyWithAControlCharacterStartsNothing) {
  // Calls the execution step directly, without the lookup. The message therefore lacks the words
  // No se pudo desinstalar that the task puts in front of it.
  EXPECT_EQ(programs::execute_uninstall_method({UninstallKind::Store, "a\nb"}, kBackups).error(),
            "Windows no ha dejado quitarla");
  EXPECT_TRUE(log_lines(pc_, "tools.jsonl").empty());
}

TEST_F(UninstallTest, AGroupIsUninstalledMemberByMember) {
  suite();
  // The first uninstaller removes the whole installation; the second member is then skipped.
  pc_.edit([](PcConfig& config) {
    // The rule covers just the es-es command, and its effects delete both registry keys and the
    // shared folder, as a suite's uninstaller may do.
    ToolRule rule;
    rule.program = "C:\\Program Files\\Acme\\unins.exe";
    rule.args = {"/lang=es-es"};
    rule.effects = {
        {EffectKind::DeleteKey, std::string("HKLM\\") + kUninstall + "\\Suite - es-es", "", "", ""},
        {EffectKind::DeleteKey, std::string("HKLM\\") + kUninstall + "\\Suite - en-us", "", "", ""},
        {EffectKind::Remove, "C:\\Program Files\\Suite", "", "", ""}};
    config.tools = {rule};
  });
  auto reply = uninstall("Suite - en-us");
  ASSERT_TRUE(reply) << reply.error();
  // The reply describes the member that was asked for, en-us, even though the es-es uninstaller
  // was the one that ran.
  EXPECT_EQ(reply->method, (UninstallMethod{UninstallKind::Normal,
                                            "C:\\Program Files\\Acme\\unins.exe /lang=en-us"}));
  EXPECT_TRUE(reply->finished);
  auto opened = log_lines(pc_, "shell.jsonl");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["parameters"], "/lang=es-es");
  // Group members are waited for, unlike single programs, because what remains has to be examined
  // before the next one starts.
  EXPECT_EQ(opened[0]["wait"], true);
}

// A group's uninstaller that never ends is waited for an hour at most; the members after it are
// not started.
TEST_F(UninstallTest, AGroupUninstallerThatNeverEndsIsGivenUp) {
  suite();
  pc_.edit([](PcConfig& config) {
    ToolRule hung;
    hung.program = "C:\\Program Files\\Acme\\unins.exe";
    hung.args = {"**"};
    // The process never ends by itself, so the wait can end only through its time limit.
    hung.keeps_running = true;
    config.tools = {hung};
  });
  auto reply = uninstall("Suite - es-es");
  ASSERT_FALSE(reply);
  // Windows error 258 is the result of a wait that timed out.
  EXPECT_NE(reply.error().find("(os error 258)"), std::string::npos) << reply.error();
  auto opened = log_lines(pc_, "shell.jsonl");
  ASSERT_EQ(opened.size(), 1u);
  // The limit is 3,600,000 ms, that is 3600 seconds or one hour.
  EXPECT_EQ(opened[0]["timeLimitMs"], 3'600'000);
  EXPECT_TRUE(registered(Hive::LocalMachine, "Suite - en-us"));
}

// A Windows Installer member's silent command opens System32's msiexec.exe, never one the search
// path would find.
TEST_F(UninstallTest, AGroupOfInstallerEntriesRunsSystem32sMsiexec) {
  // The braces hold the language instead of a real product code, which is enough to tell the two
  // commands apart in the log.
  for (const char* lang : {"es-es", "en-us"}) {
    program(Hive::LocalMachine, std::string("Suite - ") + lang,
            {{"DisplayName", "Suite"},
             {"Publisher", "Acme"},
             {"DisplayVersion", "1.0"},
             {"InstallLocation", "C:\\Program Files\\Suite"},
             {"UninstallString", std::string("MsiExec.exe /I{") + lang + "}"}});
  }
  pc_.edit([](PcConfig& config) {
    // Unlike the suite removed in one go, each rule here deletes its own key alone, so both
    // members have to run before the group is gone.
    for (const char* lang : {"es-es", "en-us"}) {
      ToolRule rule;
      rule.program = "C:\\Windows\\System32\\msiexec.exe";
      // The arguments must match the rebuilt silent command, not the stored /I form.
      rule.args = {std::string("/X{") + lang + "}", "/passive", "/norestart"};
      rule.effects = {{EffectKind::DeleteKey,
                       std::string("HKLM\\") + kUninstall + "\\Suite - " + lang, "", "", ""}};
      config.tools.push_back(rule);
    }
  });
  auto reply = uninstall("Suite - es-es");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->finished);
  auto opened = log_lines(pc_, "shell.jsonl");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0]["file"], "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(opened[1]["parameters"], "/X{en-us} /passive /norestart");
}

TEST_F(UninstallTest, GroupsThatAreNotUninstalled) {
  // arrange prepares the PC for the case, and runs is the number of uninstallers that may be
  // opened. An empty error stands for the general message that Windows offers no uninstaller for
  // the whole installation.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    std::size_t runs;
  };
  const std::string suite_key = std::string(kUninstall) + "\\Suite - es-es";
  // The cases with 0 runs are refused before anything starts. One unsuitable member is enough: the
  // special name and the missing uninstaller belong to es-es, while en-us is the one requested.
  // The cases with 1 run stop after the first member, once because its exit code is 1 and once
  // because it is still registered despite exit code 0.
  const std::vector<Case> cases = {
      {"an essential member", [&] { suite("Suite Runtime"); },
       "Esta instalación incluye componentes necesarios para Windows.", 0},
      {"an orphan member",
       [&] {
         // Its uninstaller and its folder are gone, the other member's uninstaller is not.
         suite();
         ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, suite_key, "UninstallString",
                                               RegValue::sz("C:\\Nada\\unins.exe")));
         std::filesystem::remove_all(pc_.host("C:\\Program Files\\Suite"));
       },
       "", 0},
      {"an uninstaller that ends with 1",
       [&] {
         suite();
         pc_.edit([](PcConfig& config) {
           config.tools = {{"C:\\Program Files\\Acme\\unins.exe", {"**"}, 1, "", ""}};
         });
       },
       "El desinstalador terminó sin quitar toda la instalación. Quib conserva lo que queda "
       "instalado.",
       1},
      {"a member still registered after 0",
       [&] {
         suite();
         pc_.edit([](PcConfig& config) {
           config.tools = {{"C:\\Program Files\\Acme\\unins.exe", {"**"}, 0, "", ""}};
         });
       },
       "El desinstalador terminó sin quitar toda la instalación. Quib conserva lo que queda "
       "instalado.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deleting the root clears the previous case's entries. In the first round there is no root to
    // delete, so its absence is accepted too.
    ASSERT_TRUE(os().registry().delete_key(Hive::LocalMachine, kUninstall) ||
                !os().registry().key_exists(Hive::LocalMachine, kUninstall));
    // The log grows across calls, so it is removed to make the count below belong to this case
    // alone.
    std::filesystem::remove(pc_.dir() / "log" / "shell.jsonl");
    pc_.edit([](PcConfig& config) { config.tools.clear(); });
    // Files are not reset between cases. suite() writes the uninstaller and the folder again,
    // which restores what the orphan case removed.
    c.arrange();
    auto reply = uninstall("Suite - en-us");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error.empty()
                                 ? "Windows no ofrece un desinstalador para toda esta instalación."
                                 : c.error);
    EXPECT_EQ(log_lines(pc_, "shell.jsonl").size(), c.runs);
    // In these cases the requested member must stay registered, whether the group was refused at
    // once or given up after one run.
    EXPECT_TRUE(registered(Hive::LocalMachine, "Suite - en-us"));
  }
}

}  // namespace
}  // namespace quib
