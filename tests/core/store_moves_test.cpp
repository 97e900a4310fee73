// Store apps between package volumes: the drive text, the package name, the picking rule and
// the three Appx scripts against the PC's Store state.
#include "core/programs/store_moves.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/moves_test_support.h"
#include "platform/emulated/store_state.h"

namespace quib::test {
namespace {

// Checks the pure rules first, then the scripts. The rules are tables of inputs and expected
// answers for parsing a drive text, taking a package name from an install path and picking the
// apps worth moving. The script test runs as one sequence over the emulated PC's Store state: a
// volume is prepared, a package is planted, and the move is tried until it succeeds. Its last part
// replaces PowerShell's answer to check how failures are worded.
constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr const char* kFullName = "Microsoft.App_1.2.3.0_x64__8wekyb3d8bbwe";

// The drive is lower case on purpose: the candidate rule is asked about "C:", so an accepted entry
// also shows that the comparison ignores case.
programs::ProgramEntry store_app(std::optional<std::string> location, std::int64_t bytes = 100'000'000) {
  programs::ProgramEntry entry;
  entry.key = "store:Microsoft.App_8wekyb3d8bbwe";
  entry.name = "App";
  entry.origin = programs::ProgramOrigin::Store;
  entry.location = std::move(location);
  entry.drive = "c:";
  entry.bytes = bytes;
  return entry;
}

TEST(StoreMoveRules, DriveTextsPackageNamesAndCandidates) {
  // Only one letter followed by a colon counts, and the letter comes back in upper case. A bare
  // letter or a trailing backslash gives nullopt.
  const std::pair<const char*, std::optional<char>> drives[] = {
      {"d:", 'D'}, {"D:", 'D'}, {"D", std::nullopt}, {"D:\\", std::nullopt}, {"1:", std::nullopt}};
  for (const auto& [text, letter] : drives) EXPECT_EQ(programs::parse_drive_letter(text), letter) << text;

  const std::string windows_apps = "C:\\Program Files\\WindowsApps\\";
  // Spaces and quotes around the path are dropped. The refused rows include a single underscore
  // before the last part, a space in the name, and a valid name outside WindowsApps.
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {windows_apps + kFullName, kFullName},
      {" \"" + windows_apps + kFullName + "\" ", kFullName},
      {windows_apps + "Microsoft.App_1.2.3.0_x64_8wekyb3d8bbwe", std::nullopt},
      {windows_apps + "A__b.c_d-e", std::nullopt},  // ten characters
      {windows_apps + "Mal nombre__8wekyb3d8bbwe", std::nullopt},
      {std::string("C:\\Program Files\\App\\") + kFullName, std::nullopt},
  };
  for (const auto& [location, name] : names) {
    EXPECT_EQ(programs::store_package_from_path(store_app(location)), name) << location;
  }

  const std::string good = windows_apps + kFullName;
  auto essential = store_app(good);
  essential.essential = "Forma parte de Windows";
  auto desktop = store_app(good);
  desktop.origin = programs::ProgramOrigin::Desktop;
  auto elsewhere = store_app(good);
  elsewhere.drive = "D:";
  auto runtime = store_app(good);
  runtime.name = "App Runtime";
  // The minimum is inclusive: with 50 asked for, 50 bytes pass and 49 do not. Each other refused
  // row changes one property of an entry that would pass, so a failure points at one condition.
  const std::pair<programs::ProgramEntry, bool> candidates[] = {
      {store_app(good, 50), true},   {store_app(good, 49), false}, {essential, false},
      {desktop, false},              {elsewhere, false},           {runtime, false},
      {store_app(std::nullopt), false},
  };
  for (const auto& [program, picked] : candidates) {
    EXPECT_EQ(programs::store_app_move_candidate(program, 50, "C:"), picked)
        << program.name << " " << program.bytes << " " << program.drive.value_or("-");
  }
}

class StoreScriptsTest : public MovesFixture {
 protected:
  void set_store(const nlohmann::json& doc) { platform::emulated::write_store_state(pc_.dir(), doc); }
  nlohmann::json store() { return platform::emulated::read_store_state(pc_.dir()); }
};

TEST_F(StoreScriptsTest, VolumeAndMoveScripts) {
  EXPECT_FALSE(programs::store_volume_ready("D:"));
  EXPECT_EQ(programs::prepare_store_volume("X"), fail(std::string("Disco no válido para las apps.")));
  ASSERT_TRUE(programs::prepare_store_volume("d:"));
  EXPECT_TRUE(programs::store_volume_ready("D:"));
  EXPECT_EQ(programs::prepare_store_volume("Z:"),
            fail(std::string("No he podido preparar Z: para las apps de Microsoft Store: "
                             "Add-AppxVolume : No se encuentra la unidad Z:.")));

  // set_store writes the whole document, so the package is added to the current state; a fresh
  // document would lose what preparing D: recorded.
  nlohmann::json doc = store();
  nlohmann::json app = platform::emulated::default_store_package("Microsoft.App");
  app["FullName"] = kFullName;
  app["InstalledPath"] = std::string("C:\\Program Files\\WindowsApps\\") + kFullName;
  doc["packages"] = nlohmann::json::array({app});
  set_store(doc);

  // A well-formed name that is not installed is a plain NotMoved, while a malformed name or drive
  // is an error with its own message.
  EXPECT_EQ(programs::move_store_app_powershell("Otra_1.0__x", "D:"), programs::StoreMove::NotMoved);
  EXPECT_EQ(programs::move_store_app_powershell("Mal'nombre", "D:"), fail(std::string("Nombre de app no válido.")));
  EXPECT_EQ(programs::move_store_app_powershell(kFullName, "1:"), fail(std::string("Disco no válido para las apps.")));
  run_process(std::string("C:\\Program Files\\WindowsApps\\") + kFullName + "\\App.exe");
  EXPECT_EQ(programs::move_store_app_powershell(kFullName, "D:"), programs::StoreMove::NotMoved);
  // With the process list gone the app no longer counts as running, so the call that just gave
  // NotMoved now moves it.
  std::filesystem::remove(pc_.dir() / "state" / "processes.json");
  EXPECT_EQ(programs::move_store_app_powershell(kFullName, "D:"), programs::StoreMove::Moved);
  EXPECT_EQ(store()["packages"][0]["InstalledPath"], std::string("D:\\WindowsApps\\") + kFullName);

  // A script that fails says why on its first line of standard error, or just "error".
  answer_tool(kPowerShell, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "**"}, 1, "",
              "Move-AppxPackage : en uso\r\nmás detalle\r\n");
  // The message stops before the "\r\n", so neither the carriage return nor the second line
  // reaches it.
  EXPECT_EQ(programs::move_store_app_powershell(kFullName, "D:"), fail(std::string("Move-AppxPackage : en uso")));
  answer_tool(kPowerShell, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "**"}, 1);
  EXPECT_EQ(programs::move_store_app_powershell(kFullName, "D:"), fail(std::string("error")));
}

}  // namespace
}  // namespace quib::test
