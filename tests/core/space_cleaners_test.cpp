// The caches, the old program versions and the Windows cleaners on small PCs: what is deleted and
// what stays, the journal and the report, the weekly tools and their gain in free space.
#include "core/maintenance/space_cleaners.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/maintenance/more_space.h"
#include "core/space_test_support.h"
#include "platform/platform.h"
#include "support/helper_process.h"

namespace quib {
namespace {

using maintenance::PassReport;
using platform::Hive;
using platform::RegValue;
using test::kProfile;
using test::exec;
using test::kTestGiB;

// Each test lays out files, registry keys or tool rules on an emulated PC, runs a cleaner and
// compares what is left with the report and, for the file cleaners, the journal. File cleaners
// take a context and a profile, and add their counts, bytes and failures to the report they are
// given. The Windows tools take the database and the current time instead, since they store when
// they last ran and skip a run that comes too soon. Tests that need a second run therefore delete
// the stored settings first. What the tools were asked to do is read from the emulated PC's log.
const std::string kLocal = std::string(kProfile) + "\\AppData\\Local";

class SpaceCleanersTest : public test::SpaceFixture {
 protected:
  // The link's parent folder, cut at the last backslash, and the target are created first, so
  // callers can name paths that do not exist yet.
  void junction(const std::string& link, const std::string& target) {
    pc_.mkdirs(target);
    pc_.mkdirs(link.substr(0, link.rfind('\\')));
    ASSERT_TRUE(os().files().create_junction(link, target)) << link;
  }
  // The tools' log lines: program and arguments.
  std::vector<std::pair<std::string, std::vector<std::string>>> tool_runs() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    // If no tool has run and there is no log, the stream does not open and the result is empty,
    // which the tests read as no runs.
    std::ifstream in(pc_.dir() / "log" / "tools.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      out.emplace_back(j["program"].get<std::string>(), j["args"].get<std::vector<std::string>>());
    }
    return out;
  }
  // The time limit of each logged tool run, in milliseconds (0 for a run without one).
  std::vector<std::int64_t> tool_limits() {
    std::vector<std::int64_t> out;
    std::ifstream in(pc_.dir() / "log" / "tools.jsonl");
    for (std::string line; std::getline(in, line);) {
      out.push_back(nlohmann::json::parse(line).value("timeLimitMs", std::int64_t{0}));
    }
    return out;
  }
  // Replaces all tool rules, so only the latest one applies. Without a value for the free space
  // the rule sets none, and the run brings no gain.
  void tool_rule(const std::string& program, std::vector<std::string> args, std::int32_t code,
                 std::optional<std::uint64_t> c_free_after) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::ToolRule rule;
      rule.program = program;
      rule.args = std::move(args);
      // A code of -1 is kept as 4294967295, the unsigned form; the failure message is expected to
      // show it as -1 again.
      rule.exit_code = static_cast<std::uint32_t>(code);
      if (c_free_after) rule.free_bytes_after = {{'C', *c_free_after}};
      config.tools = {rule};
    });
  }
};

// With nothing to delete, the cleaners must not leave an empty run in the journal.
TEST_F(SpaceCleanersTest, AProfileWithoutCachesAddsNoRun) {
  auto ctx = context();
  maintenance::clean_recreating_caches(ctx, kProfile, report_);
  maintenance::clean_old_program_versions(ctx, kProfile, report_);
  EXPECT_EQ(runs(), test::Rows{});
  EXPECT_EQ(report_, PassReport{});
}

TEST_F(SpaceCleanersTest, CachesAreEmptiedEntryByEntry) {
  const std::string chrome = kLocal + "\\Google\\Chrome\\User Data";
  pc_.write(chrome + "\\Default\\Cache\\f_000001", std::string(100, 'c'));
  pc_.write(chrome + "\\Default\\Cache\\index-dir\\the-real-index", std::string(50, 'i'));
  // The junction lies among entries that are deleted. Following it would delete a file of the user
  // outside the cache.
  junction(chrome + "\\Default\\Cache\\Enlace", "C:\\Importante");
  pc_.write("C:\\Importante\\nota.txt", "mia");
  // A profile folder that is a junction is not entered.
  junction(chrome + "\\Perfil Enlace", "C:\\OtroPerfil");
  pc_.write("C:\\OtroPerfil\\Cache\\z.bin", "z");
  // A cache folder that is itself a junction: the guard refuses its entries; the first refusal
  // is reported and the rest of that folder waits.
  junction(kLocal + "\\pip\\cache", "C:\\Otro\\pip");
  // Two files are needed to see that the folder is left after the first refusal: only a1.bin may
  // appear in the failures.
  pc_.write("C:\\Otro\\pip\\a1.bin", "1");
  pc_.write("C:\\Otro\\pip\\a2.bin", "2");
  // A file in use is left for another day without a failure.
  const std::string inet = kLocal + "\\Microsoft\\Windows\\INetCache";
  pc_.write(inet + "\\usado.dat", "en uso");
  pc_.write(inet + "\\libre.dat", std::string(10, 'l'));
  // The holder must outlive the cleaning, because the file counts as in use only while it is open.
  auto holder = test::hold_open(pc_, inet + "\\usado.dat");

  auto ctx = context();
  maintenance::clean_recreating_caches(ctx, kProfile, report_);
  EXPECT_EQ(report_.cleaned, 3u);
  // 100 + 50 + 10 bytes, from f_000001, the-real-index and libre.dat. Three files are counted; the
  // index-dir folder goes too but adds nothing to the count.
  EXPECT_EQ(report_.freed_bytes, 160u);
  EXPECT_EQ(report_.failures,
            std::vector<std::string>{"Quib no puede tocar «" + kLocal +
                                     "\\pip\\cache\\a1.bin»: pasa por un acceso directo de "
                                     "carpeta (enlace o unión)."});
  EXPECT_FALSE(pc_.exists(chrome + "\\Default\\Cache\\f_000001"));
  EXPECT_FALSE(pc_.exists(chrome + "\\Default\\Cache\\index-dir"));
  EXPECT_TRUE(pc_.exists(chrome + "\\Default\\Cache"));
  EXPECT_EQ(pc_.read("C:\\Importante\\nota.txt"), "mia");
  // Looks at the junction itself. Following it would only show that the target is still there.
  EXPECT_TRUE(os().files().stat(chrome + "\\Default\\Cache\\Enlace", platform::Follow::NoLinks));
  EXPECT_EQ(pc_.read("C:\\OtroPerfil\\Cache\\z.bin"), "z");
  EXPECT_EQ(pc_.read("C:\\Otro\\pip\\a2.bin"), "2");
  EXPECT_EQ(pc_.read(inet + "\\usado.dat"), "en uso");
  EXPECT_FALSE(pc_.exists(inet + "\\libre.dat"));
  EXPECT_EQ(runs(), (test::Rows{{"Liberar espacio: cachés que se vuelven a crear solas"}}));
  // The journal must agree with the report: three actions done, all with the same reason. The
  // refused file and the one in use leave no row in this count.
  EXPECT_EQ(rows("SELECT e.origen, a.tipo, a.estado, a.motivo, COUNT(*) FROM acciones a JOIN "
                 "ejecuciones e ON e.id = a.ejecucion_id WHERE e.id < 9000 GROUP BY 1, 2, 3, 4"),
            (test::Rows{{"mantenimiento", "borrar_temporal", "hecha",
                         "Caché que se vuelve a crear sola", "3"}}));
}

// ServiceHost keeps the version in use and anything it cannot tell is older; apps beside an
// Update.exe keep their newest app- folder. A junction inside an old version is skipped.
TEST_F(SpaceCleanersTest, OldVersionsGoAndTheVersionInUseStays) {
  const std::string host = kLocal + "\\MathWorks\\ServiceHost";
  // The path has to be found in spite of a line before it, leading and trailing spaces, doubled
  // backslashes and a capital V where the folder has a small one.
  pc_.write(host + "\\LatestInstall.info",
            "Otra C:\\x\r\n  LatestDSInstallRoot   "
            "C:\\\\Users\\\\usuario\\\\AppData\\\\Local\\\\MathWorks\\\\ServiceHost\\\\V2024.2.0  \r\n");
  pc_.write(host + "\\v2024.2.0\\bin\\en_uso.dll", "uso");
  pc_.write(host + "\\v2023.1.0\\bin\\viejo.dll", std::string(7, 'v'));
  pc_.write(host + "\\v2023.1.0\\leeme.txt", "ab");
  junction(host + "\\v2023.1.0\\Enlace", "C:\\Compartido");
  pc_.write("C:\\Compartido\\dato.txt", "compartido");
  pc_.mkdirs(host + "\\v2023.5.0");  // empty: not an old version
  // Starts with a v like the version folders, but no number follows, so it must not be listed.
  pc_.write(host + "\\version\\x.txt", "x");
  pc_.write(host + "\\v2025.1.0\\nuevo.dll", "nuevo");  // newer than the one in use
  pc_.write(host + "\\v2022.beta\\x.dll", "x");         // its number does not read
  const std::string app = kLocal + "\\Chateo";
  pc_.write(app + "\\Update.exe", "u");
  pc_.write(app + "\\app-1.2.9\\chateo.exe", "129");
  // As text 1.2.10 would sort before 1.2.9. Both are older than 1.3.0, and the expected list has
  // them in numeric order.
  pc_.write(app + "\\app-1.2.10\\chateo.exe", "1210");
  pc_.write(app + "\\app-1.3.0\\chateo.exe", "130");

  // Finding deletes nothing, so the same folders are still there for the cleaner below.
  EXPECT_EQ(maintenance::find_old_program_versions(kProfile),
            (std::vector<std::string>{host + "\\v2023.1.0", app + "\\app-1.2.9",
                                      app + "\\app-1.2.10"}));
  auto ctx = context();
  maintenance::clean_old_program_versions(ctx, kProfile, report_);
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(report_.cleaned, 4u);
  // In order: viejo.dll with 7 bytes, leeme.txt with 2, the program of app-1.2.10 with 4 and that
  // of app-1.2.9 with 3, 16 in all. The file behind the junction is not counted.
  EXPECT_EQ(report_.freed_bytes, 7u + 2 + 4 + 3);
  for (const auto& gone : {host + "\\v2023.1.0\\bin", host + "\\v2023.1.0\\leeme.txt",
                           app + "\\app-1.2.9\\chateo.exe", app + "\\app-1.2.10\\chateo.exe"}) {
    EXPECT_FALSE(pc_.exists(gone)) << gone;
  }
  // The skipped junction stays in place, so the folder of the old version remains around it.
  EXPECT_TRUE(os().files().stat(host + "\\v2023.1.0\\Enlace", platform::Follow::NoLinks));
  EXPECT_EQ(pc_.read("C:\\Compartido\\dato.txt"), "compartido");
  EXPECT_EQ(pc_.read(host + "\\v2024.2.0\\bin\\en_uso.dll"), "uso");
  EXPECT_EQ(pc_.read(host + "\\v2025.1.0\\nuevo.dll"), "nuevo");
  EXPECT_EQ(pc_.read(host + "\\v2022.beta\\x.dll"), "x");
  EXPECT_EQ(pc_.read(app + "\\app-1.3.0\\chateo.exe"), "130");
  // Only the contents go: the emptied version folder itself stays.
  EXPECT_TRUE(pc_.exists(app + "\\app-1.2.9"));
  EXPECT_EQ(runs(),
            (test::Rows{{"Liberar espacio: versiones antiguas que los programas ya no usan"}}));
}

// Without a certain version in use nothing may be called old, not even v2020.1.0, since any folder
// could be the one the program needs.
TEST_F(SpaceCleanersTest, ServiceHostWithoutAReadableVersionInUseGivesNothing) {
  const std::string host = kLocal + "\\MathWorks\\ServiceHost";
  struct Case {
    const char* what;
    const char* info;
  };
  // Each text breaks one condition: v2024.9.0 has no folder, the key has an extra X and must match
  // as a whole word, and vActual has a folder but no number to compare.
  const Case cases[] = {
      {"the folder in use is gone", "LatestDSInstallRoot C:\\ServiceHost\\v2024.9.0"},
      {"the key is another", "LatestDSInstallRootX C:\\ServiceHost\\v2024.2.0"},
      {"the name in use has no number", "LatestDSInstallRoot C:\\ServiceHost\\vActual"},
  };
  pc_.write(host + "\\v2024.2.0\\a.dll", "a");
  pc_.write(host + "\\vActual\\a.dll", "a");
  pc_.write(host + "\\v2020.1.0\\a.dll", "a");
  for (const Case& c : cases) {
    pc_.write(host + "\\LatestInstall.info", c.info);
    EXPECT_EQ(maintenance::find_old_program_versions(kProfile), std::vector<std::string>{})
        << c.what;
  }
}

TEST_F(SpaceCleanersTest, SupersededAppVersions) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // below the program folder; "/" ends a folder
    std::vector<std::string> superseded;
  };
  // One unreadable version such as 1.4.0-beta blocks the whole program, because it might be the
  // newest: app-1.2.9 stays. In the last case app-1.0.0 is a file and is ignored, which leaves two
  // folders, and the older of them is listed.
  const std::vector<Case> cases = {
      {"numbers compare as numbers",
       {"Update.exe", "app-1.2.9/", "app-1.2.10/", "app-1.3.0/"},
       {"app-1.2.9", "app-1.2.10"}},
      {"a shorter version first", {"Update.exe", "app-2.0/", "app-2.0.1/"}, {"app-2.0"}},
      {"a version that does not read", {"Update.exe", "app-1.2.9/", "app-1.4.0-beta/"}, {}},
      {"a single version", {"Update.exe", "app-2.0.0/"}, {}},
      {"no Update.exe", {"app-1.0.0/", "app-2.0.0/"}, {}},
      {"Update.exe is a folder", {"Update.exe/", "app-1.0.0/", "app-2.0.0/"}, {}},
      {"app- files do not count", {"Update.exe", "app-1.0.0", "app-2.0.0/", "app-3.0.0/"},
       {"app-2.0.0"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own root, so programs of earlier cases are not found again. The search
    // starts at that root, one level above the program.
    std::string program = "C:\\Versiones" + std::to_string(++n) + "\\Programa";
    for (const auto& entry : c.entries) {
      if (entry.ends_with("/")) {
        // Writing a file creates the folder and keeps it from being empty, so emptiness cannot be
        // why a version is left out.
        pc_.write(program + "\\" + entry.substr(0, entry.size() - 1) + "\\x", "x");
      } else {
        pc_.write(program + "\\" + entry, "x");
      }
    }
    std::vector<std::string> expected;
    for (const auto& name : c.superseded) expected.push_back(program + "\\" + name);
    EXPECT_EQ(maintenance::find_superseded_app_versions("C:\\Versiones" + std::to_string(n)),
              expected)
        << c.what;
  }
}

TEST_F(SpaceCleanersTest, ComponentCleanupRunsAtMostOnceAWeek) {
  const std::string dism = "C:\\Windows\\System32\\dism.exe";
  const std::vector<std::string> args = {"/Online", "/Cleanup-Image", "/StartComponentCleanup",
                                         "/Quiet"};
  set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  // The tool leaves 12 GiB free where there were 10, so the gain is the 2 GiB expected below.
  tool_rule(dism, args, 0, 12 * kTestGiB);
  auto t0 = test::test_time();
  maintenance::run_component_cleanup(db_, t0, report_);
  EXPECT_EQ(report_.freed_bytes, 2 * kTestGiB);
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(tool_runs(), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                             {dism, args}}));
  EXPECT_EQ(setting("limpieza_componentes_en"), "2025-03-01T04:00:00Z");
  maintenance::run_component_cleanup(db_, t0 + std::chrono::hours{24 * 6}, report_);
  // 604,800 seconds are exactly seven days and still too soon; one second more, below, allows the
  // next run.
  maintenance::run_component_cleanup(db_, t0 + std::chrono::seconds{604'800}, report_);
  EXPECT_EQ(tool_runs().size(), 1u);
  // Less free space afterwards gains nothing.
  set_drive('C', 100 * kTestGiB, 20 * kTestGiB);
  // Free space falls from 20 to 12 GiB because the rule still applies. The difference must count
  // as 0 and not wrap around as an unsigned number, so the total stays at the 2 GiB of the first
  // run.
  maintenance::run_component_cleanup(db_, t0 + std::chrono::seconds{604'801}, report_);
  EXPECT_EQ(tool_runs().size(), 2u);
  EXPECT_EQ(report_.freed_bytes, 2 * kTestGiB);
  // The stored time is the one passed in by the caller: seven days and one second after the first
  // run.
  EXPECT_EQ(setting("limpieza_componentes_en"), "2025-03-08T04:00:01Z");
}

TEST_F(SpaceCleanersTest, ComponentCleanupFailures) {
  const std::string dism = "C:\\Windows\\System32\\dism.exe";
  set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  // An exit code other than 0 counts no gain, even when space came free.
  tool_rule(dism, {"**"}, -1, 12 * kTestGiB);
  maintenance::run_component_cleanup(db_, test::test_time(), report_);
  EXPECT_EQ(report_.failures, std::vector<std::string>{
                                  "La limpieza de componentes de Windows terminó con el código -1"});
  EXPECT_EQ(report_.freed_bytes, 0u);
  // With no rule left the tool cannot be run, which gives a different failure from a bad exit
  // code.
  pc_.edit([](platform::emulated::PcConfig& config) { config.tools.clear(); });
  // Removes the time of the first run; otherwise the weekly limit would skip the second one and no
  // failure would be added.
  exec(db_, "DELETE FROM ajustes");
  maintenance::run_component_cleanup(db_, test::test_time(), report_);
  ASSERT_EQ(report_.failures.size(), 2u);
  // Only the start is compared, since the rest of the message is the reason for the error. It is
  // the second entry because both runs share one report.
  EXPECT_TRUE(report_.failures[1].starts_with(
      "No se pudo hacer la limpieza de componentes de Windows: "))
      << report_.failures[1];
  // Stored before the start: a failing tool waits a week too.
  EXPECT_EQ(setting("limpieza_componentes_en"), "2025-03-01T04:00:00Z");
}

// Each Windows cleaner runs within its time limit; one that never ends is ended there, and the
// limit is the step's failure: the pass goes on, and no gain is counted.
TEST_F(SpaceCleanersTest, ACleanerThatNeverEndsIsEndedAtItsLimit) {
  const std::string caches =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\Temporary Files";
  // Disk cleanup starts its tool only if it can prepare at least one handler key, which takes an
  // existing key and elevation. Without them its case would fail before reaching the time limit.
  ASSERT_TRUE(
      os().registry().set_value(Hive::LocalMachine, caches, "Autorun", RegValue::dword(1)));
  pc_.pc().set_elevated(true);
  set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  struct Case {
    const char* program;
    std::function<void(PassReport&)> step;
    std::int64_t limit_ms;
    const char* failure;
  };
  // The limits are in milliseconds and the messages in minutes: 120 * 60,000 = 7,200,000 and 60 *
  // 60,000 = 3,600,000.
  const Case cases[] = {
      {"C:\\Windows\\System32\\dism.exe",
       [&](PassReport& r) { maintenance::run_component_cleanup(db_, test::test_time(), r); },
       7'200'000, "La limpieza de componentes de Windows no terminó en 120 minutos y se paró"},
      {"C:\\Windows\\System32\\cleanmgr.exe",
       [&](PassReport& r) { maintenance::run_windows_disk_cleanup(db_, test::test_time(), r); },
       3'600'000, "El Liberador de espacio de Windows no terminó en 60 minutos y se paró"},
  };
  for (const Case& c : cases) {
    // The log collects the runs of all cases, and the check below expects only the one of this
    // case.
    std::filesystem::remove(pc_.dir() / "log" / "tools.jsonl");
    // A run that ends shows its limit; without one the next run would never end.
    exec(db_, "DELETE FROM ajustes");
    tool_rule(c.program, {"**"}, 0, std::nullopt);
    PassReport ended;
    c.step(ended);
    // This has to stop the test and not just record a failure, since the next run ends only
    // through the limit checked here.
    ASSERT_EQ(tool_limits(), std::vector<std::int64_t>{c.limit_ms}) << c.program;

    // The run that ended has stored its time, so the second one would be skipped without this.
    exec(db_, "DELETE FROM ajustes");
    pc_.edit([&](platform::emulated::PcConfig& config) {
      // Changes the rule that tool_rule just set. The 12 GiB it leaves would look like a gain of 2
      // GiB, which must not be counted for a run that was ended.
      config.tools[0].keeps_running = true;
      config.tools[0].free_bytes_after = {{'C', 12 * kTestGiB}};
    });
    PassReport hung;
    c.step(hung);
    EXPECT_EQ(hung.failures, std::vector<std::string>{c.failure}) << c.program;
    EXPECT_EQ(hung.freed_bytes, 0u) << c.program;
  }
}

TEST_F(SpaceCleanersTest, DiskCleanupPreparesEveryHandlerKeyThatExists) {
  const std::string cleanmgr = "C:\\Windows\\System32\\cleanmgr.exe";
  const std::string caches =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\";
  for (const char* handler : {"Temporary Files", "Update Cleanup", "Temporary Sync Files"}) {
    ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, caches + handler, "Autorun",
                                          RegValue::dword(1)));
  }
  set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  // Free space goes from 10 to 11 GiB with exit code 3. Unlike component cleanup, this step
  // ignores the code: there is no failure and the gain of 1 GiB counts.
  tool_rule(cleanmgr, {"/sagerun:6371"}, 3, 11 * kTestGiB);

  // Not elevated, no key opens for writing: nothing is started.
  maintenance::run_windows_disk_cleanup(db_, test::test_time(), report_);
  EXPECT_EQ(report_.failures,
            std::vector<std::string>{"No he podido preparar el Liberador de espacio de Windows."});
  EXPECT_EQ(tool_runs().size(), 0u);

  pc_.pc().set_elevated(true);
  // Makes sure that no time stored by the refused attempt can hold back the elevated one.
  exec(db_, "DELETE FROM ajustes");
  PassReport elevated;
  maintenance::run_windows_disk_cleanup(db_, test::test_time(), elevated);
  EXPECT_EQ(elevated.failures, std::vector<std::string>{});
  EXPECT_EQ(elevated.freed_bytes, kTestGiB);  // whatever the exit code
  EXPECT_EQ(tool_runs(), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                             {cleanmgr, {"/sagerun:6371"}}}));
  for (const char* handler : {"Temporary Files", "Update Cleanup", "Temporary Sync Files"}) {
    // The number in the value's name must be the one given to /sagerun, because cleanmgr runs the
    // handlers marked with 2 under that number.
    EXPECT_EQ(os().registry().value(Hive::LocalMachine, caches + handler, "StateFlags6371"),
              RegValue::dword(2))
        << handler;
  }
  // A handler that this PC does not have must not get a key just by being prepared.
  EXPECT_FALSE(os().registry().key_exists(Hive::LocalMachine, caches + "Previous Installations"));
  // A day later is too soon for another run, so the log still has one entry.
  maintenance::run_windows_disk_cleanup(db_, test::test_time() + std::chrono::hours{24}, elevated);
  EXPECT_EQ(tool_runs().size(), 1u);
}

}  // namespace
}  // namespace quib
