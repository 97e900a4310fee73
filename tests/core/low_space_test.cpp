// The low-space state on small PCs: the limit of "low", the trash moved off the system drive,
// poco_espacio_desde, the six-hour gate, the notice's rules and the drive data may spread to.
#include "core/maintenance/low_space.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "core/space_test_support.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib {
namespace {

using maintenance::PassReport;
using std::chrono::seconds;
using test::exec;
using test::kTestGiB;
using test::test_time;

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";

// Sets the state that the low-space rules read: the drives, the stored settings and the answer of
// schtasks. The clock stands at 2025-03-01T04:00:00Z, from which the expected times below are
// counted.
class LowSpaceTest : public test::SpaceFixture {
 protected:
  // Answers schtasks' query of the system cleanup task with this exit code and error text
  // (and, on success, an enabled task's definition).
  void answer_task_query(std::uint32_t exit_code, const std::string& err = "") {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::ToolRule rule;
      rule.program = kSchtasks;
      rule.args = {"/Query", "/TN", "Quib - Limpieza del sistema", "/XML"};
      rule.exit_code = exit_code;
      if (exit_code == 0) rule.out = "<Task><Settings><Enabled>true</Enabled></Settings></Task>";
      rule.err = err;
      // Replaces the whole list, so the answer of an earlier case cannot remain.
      config.tools = {rule};
    });
  }
  // Written with the program's own serializer, so that the stored text has the form the reader
  // expects.
  void store_last_system_cleanup(const std::string& at) {
    maintenance::PassReport last;
    last.at = at;
    last.ran = true;
    set("ultima_limpieza_sistema", maintenance::serialize_pass_report(last));
  }
  std::chrono::system_clock::time_point now() { return test_time(); }
};

// The comparison is strict: a drive with exactly the limit free is not low, and one byte less is.
TEST_F(LowSpaceTest, LowBelowTheSmallerOfTheUserLimitAndTheSizeShare) {
  struct Case {
    std::uint64_t total;
    std::uint64_t free;
    const char* threshold;  // aviso_espacio_c_gb, or nullptr for the default
    bool low;
  };
  // On 100 GiB the default limit is 15 GiB, or 16,106,127,360 bytes; on 20 GiB it is the 5 GiB
  // floor, or 5,368,709,120. A user limit of 3 lowers either to 3 GiB. If the last case wrapped to
  // 0, no drive could be below its limit and the state would be missing.
  const Case cases[] = {
      {100 * kTestGiB, 16'106'127'360, nullptr, false},
      {100 * kTestGiB, 16'106'127'359, nullptr, true},
      {20 * kTestGiB, 5'368'709'120, nullptr, false},
      {20 * kTestGiB, 5'368'709'119, nullptr, true},
      {100 * kTestGiB, 3'221'225'472, "3", false},
      {100 * kTestGiB, 3'221'225'471, "3", true},
      {20 * kTestGiB, 3'221'225'472, "3", false},  // the user limit caps the 5 GiB floor
      // 2^34 GiB are 2^64 bytes: the user limit saturates instead of wrapping to 0.
      {100 * kTestGiB, 16'106'127'359, "17179869184", true},
  };
  for (const Case& c : cases) {
    set_drive('C', c.total, c.free);
    if (c.threshold) {
      set("aviso_espacio_c_gb", c.threshold);
    } else {
      // The default applies when there is no row, so a value left by an earlier case has to go.
      exec(db_, "DELETE FROM ajustes WHERE clave = 'aviso_espacio_c_gb'");
    }
    auto state = maintenance::read_low_space_state(db_);
    EXPECT_EQ(state.has_value(), c.low) << c.total << " " << c.free;
    if (state) {
      EXPECT_EQ(state->letter, "C:");
      EXPECT_EQ(state->free_bytes, c.free);
    }
    // Gives the free bytes whether or not the drive is low.
    EXPECT_EQ(maintenance::find_system_drive_info(), c.free);
  }
  // With no system drive the answer is "not low" and 0 free bytes, not an error.
  remove_drive('C');
  EXPECT_FALSE(maintenance::read_low_space_state(db_));
  EXPECT_EQ(maintenance::find_system_drive_info(), 0u);
}

// Which drive receives the trash of a low system drive, and what moves there.
constexpr std::uint64_t kTwenty = 21'474'836'480;
struct TrashTargetCase {
  const char* what;
  std::uint64_t d_free;
  std::uint64_t e_free;
  platform::DriveType e_type;
  const char* root;
  const char* target;  // nullptr: nothing moves
};
// Drives that are not fixed or lack the room drop out first. Among the rest the library root's
// drive wins, then the one with more free space, then the later letter. In the last case E: holds
// the root and has 500 GiB, but it is removable, and D: has exactly 20 GiB, so nothing moves.
const TrashTargetCase kTrashTargetCases[] = {
    {"root on D: beats more room on E:", 30 * kTestGiB, 200 * kTestGiB,
     platform::DriveType::Fixed, "D:\\", "D:\\.quib\\papelera"},
    {"exactly 20 GiB is not enough", kTwenty, kTwenty, platform::DriveType::Fixed, "D:\\",
     nullptr},
    {"one byte more is", kTwenty + 1, kTwenty, platform::DriveType::Fixed, "D:\\",
     "D:\\.quib\\papelera"},
    {"equal keys: the later letter", 50 * kTestGiB, 50 * kTestGiB, platform::DriveType::Fixed,
     "C:\\Quib", "E:\\.quib\\papelera"},
    {"a removable drive never", kTwenty, 500 * kTestGiB, platform::DriveType::Removable, "E:\\",
     nullptr},
};

class TrashTargetTest : public LowSpaceTest,
                        public ::testing::WithParamInterface<TrashTargetCase> {};

// Two items go to the trash on C:, and the pass may move only f. The item g stays in every case,
// since its recorded original path is changed to one below Program Files.
TEST_P(TrashTargetTest, TrashMovesToTheRoomiestFixedDriveThatHoldsTheRoot) {
  const TrashTargetCase& c = GetParam();
  exec(db_, "UPDATE perfil SET carpeta_raiz = '" + std::string(c.root) + "'");
  // 10 GiB free of 100 is below the 15 GiB limit; otherwise the pass would have nothing to do.
  set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  set_drive('D', 1024 * kTestGiB, c.d_free);
  set_drive('E', 1024 * kTestGiB, c.e_free, c.e_type);
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  pc_.write("C:\\Users\\usuario\\Pictures\\f.jpg", "mover");
  pc_.write("C:\\Users\\usuario\\Pictures\\g.jpg", "queda");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto f = *trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\f.jpg", "");
  auto g = *trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\g.jpg", "");
  // Its restore would need administrator rights: it stays.
  exec(db_,
       "UPDATE papelera SET ruta_original = 'C:\\Program Files\\App\\g.jpg' WHERE accion_id = " +
           std::to_string(g));
  // Each item lies in a folder named after its action's id, and this part of the path stays the
  // same when it moves to another drive.
  std::string f_home = "C:\\.quib\\papelera\\" + std::to_string(f) + "\\f.jpg";
  std::string g_home = "C:\\.quib\\papelera\\" + std::to_string(g) + "\\g.jpg";

  PassReport report;
  // True says that the system drive is low, not that something moved: the cases without a target
  // expect it too.
  EXPECT_TRUE(maintenance::low_space_pass(db_, ctx, report));
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_TRUE(pc_.exists(g_home));
  if (c.target == nullptr) {
    EXPECT_EQ(report.freed_bytes, 0u);
    EXPECT_TRUE(pc_.exists(f_home));
    EXPECT_FALSE(ctx.trash_redirect);
    return;
  }
  std::string f_new = std::string(c.target) + "\\" + std::to_string(f) + "\\f.jpg";
  // The five bytes of "mover" alone; had g moved as well, it would be 10.
  EXPECT_EQ(report.freed_bytes, 5u);
  EXPECT_EQ(pc_.read(f_new), "mover");
  EXPECT_FALSE(pc_.exists(f_home));
  // The trash row and the action row below both record where the item lies, so both have to follow
  // the file to its new place.
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera WHERE accion_id = " + std::to_string(f)),
            f_new);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(f)), f_new);
  // Later steps of the pass send their items to the new trash too.
  ASSERT_TRUE(ctx.trash_redirect);
  EXPECT_EQ(ctx.trash_redirect->target, c.target);
}

// The names come from the index because GoogleTest allows only letters, digits and underscores in
// them, and the case descriptions contain spaces and colons.
INSTANTIATE_TEST_SUITE_P(Cases, TrashTargetTest, ::testing::ValuesIn(kTrashTargetCases),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

TEST_F(LowSpaceTest, TheLowPeriodStartsOnceAndEndsWhenThereIsRoom) {
  set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  auto ctx = context();
  PassReport report;
  EXPECT_TRUE(maintenance::low_space_pass(db_, ctx, report));
  EXPECT_EQ(setting("poco_espacio_desde"), "2025-03-01T04:00:00Z");
  // Five hours later the drive is still low, and the first start must stay: moving it on every
  // pass would keep the period from ever growing old.
  pc_.pc().set_fixed_clock(test_time() + std::chrono::hours{5});
  EXPECT_TRUE(maintenance::low_space_pass(db_, ctx, report));
  EXPECT_EQ(setting("poco_espacio_desde"), "2025-03-01T04:00:00Z");
  // Any stored text keeps the start, even one that is no time.
  set("poco_espacio_desde", "ayer");
  EXPECT_TRUE(maintenance::low_space_pass(db_, ctx, report));
  EXPECT_EQ(setting("poco_espacio_desde"), "ayer");

  // With 50 GiB free the pass returns false and deletes the start, so the next low period gets one
  // of its own.
  set_drive('C', 100 * kTestGiB, 50 * kTestGiB);
  EXPECT_FALSE(maintenance::low_space_pass(db_, ctx, report));
  EXPECT_EQ(setting("poco_espacio_desde"), std::nullopt);
  // One report went through all the passes and is still blank, as there was no trash to move and
  // nothing failed.
  EXPECT_EQ(report, PassReport{});
}

// Opening the gate stores the time of that call, and the next six hours count from there. Both
// functions asked here go by the same setting.
TEST_F(LowSpaceTest, TheSpaceFreeingGateOpensAtMostEverySixHours) {
  auto t0 = now();
  EXPECT_TRUE(maintenance::space_freeing_due(db_, t0));
  EXPECT_EQ(setting("liberar_espacio_en"), "2025-03-01T04:00:00Z");
  // Exactly 21,600 seconds is still closed. A refusal leaves the stored time alone, otherwise
  // frequent asking would put off the opening without end.
  EXPECT_FALSE(maintenance::low_space_round_due(db_, t0 + seconds{21'600}));
  EXPECT_EQ(setting("liberar_espacio_en"), "2025-03-01T04:00:00Z");
  EXPECT_TRUE(maintenance::space_freeing_due(db_, t0 + seconds{21'601}));
  EXPECT_EQ(setting("liberar_espacio_en"), "2025-03-01T10:00:01Z");
  // A time to come keeps the gate closed until it is six hours past; text that is no time opens.
  set("liberar_espacio_en", "2025-03-02T04:00:00.5+01:00");
  // The stored time is 03:00:00.5 UTC on 2 March once its offset is applied. 28 hours after the
  // start it is 08:00, not quite five hours later, so the gate is closed; after 30 hours it is
  // 10:00, almost seven hours later, and it opens.
  EXPECT_FALSE(maintenance::space_freeing_due(db_, t0 + std::chrono::hours{28}));
  EXPECT_TRUE(maintenance::space_freeing_due(db_, t0 + std::chrono::hours{30}));
  set("liberar_espacio_en", "pronto");
  EXPECT_TRUE(maintenance::space_freeing_due(db_, t0));
}

// The first rule that applies decides, so several cases carry a task state that would give the
// opposite answer if it were reached.
TEST_F(LowSpaceTest, TheNoticeRulesInOrder) {
  // Enough to stay clear of the rule that notifies at once, which the 1.9 GiB case meets, so that
  // the later rules decide.
  constexpr std::uint64_t kFree = 3 * kTestGiB;
  const std::string since = "2025-03-01T00:00:00Z";  // four hours before now
  struct Case {
    const char* what;
    std::uint64_t free;
    std::optional<std::string> since;
    std::optional<std::uint32_t> task_exit;  // nothing: schtasks cannot be started
    std::string task_err;
    std::optional<std::string> last_cleanup_at;
    bool notify;
  };
  // The clock is at 04:00 on 1 March, so 01:59:59 the day before is 26 hours and one second ago
  // and notifies by itself; at exactly 26 hours the missing task has to do it. A missing task and
  // a refused query both exit with 1, and only the error text separates them. A cleanup counts
  // only if it ran after the start of the low period, not at the same second.
  const Case cases[] = {
      {"1.9 GiB free on the first low pass", 2'040'109'465, std::nullopt, 0, "", std::nullopt,
       true},
      {"no start of the low period", kFree, std::nullopt, 0, "", std::nullopt, false},
      {"a start that is no time", kFree, "ayer", std::nullopt, "", std::nullopt, false},
      {"low for more than 26 hours", kFree, "2025-02-28T01:59:59Z", 0, "", std::nullopt, true},
      {"exactly 26 hours, task missing", kFree, "2025-02-28T02:00:00Z", 1, "ERROR: no existe",
       std::nullopt, true},
      {"schtasks cannot start", kFree, since, std::nullopt, "", std::nullopt, true},
      {"task refused to show, no cleanup report", kFree, since, 1, "Acceso denegado.",
       std::nullopt, false},
      {"task there, cleanup before the low period", kFree, since, 0, "", "2025-02-28T23:59:59Z",
       false},
      {"task there, cleanup during the low period", kFree, since, 0, "", "2025-03-01T00:00:01Z",
       true},
      {"task there, cleanup at the start", kFree, since, 0, "", since, false},
      {"task there, unreadable cleanup time", kFree, since, 0, "", "luego", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the start of the period and the last cleanup report together, as either could change
    // the next case.
    exec(db_, "DELETE FROM ajustes");
    if (c.since) set("poco_espacio_desde", *c.since);
    if (c.task_exit) {
      answer_task_query(*c.task_exit, c.task_err);
    } else {
      // With no rule for it, schtasks cannot be started, which is a different case from a query
      // that runs and fails.
      pc_.edit([](platform::emulated::PcConfig& config) { config.tools.clear(); });
    }
    if (c.last_cleanup_at) store_last_system_cleanup(*c.last_cleanup_at);
    EXPECT_EQ(maintenance::should_notify_low_space(db_, c.free, now()), c.notify);
  }
}

TEST_F(LowSpaceTest, SpreadTargetDrive) {
  struct Case {
    const char* what;
    const char* spread;  // repartir_espacio, or nullptr
    std::uint64_t c_free;
    const char* root;
    std::optional<std::string> target;
  };
  // 100 GiB: short of space below 5 GiB + 15 GiB.
  const Case cases[] = {
      {"spreading allowed, C: short, root on D:", "1", 20 * kTestGiB - 1, "D:\\", "D:"},
      {"written as the root writes it", "1", 20 * kTestGiB - 1, "d:\\Quib", "d:"},
      {"C: has room", "1", 20 * kTestGiB, "D:\\", std::nullopt},
      {"not allowed", "0", kTestGiB, "D:\\", std::nullopt},
      {"never set", nullptr, kTestGiB, "D:\\", std::nullopt},
      {"root on the system drive", "1", kTestGiB, "c:\\Biblioteca", std::nullopt},
      {"root not starting with two ASCII bytes", "1", kTestGiB, "\xC3\x91:\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes "never set" a real absence of the row, which counts as not allowed, just like "0".
    exec(db_, "DELETE FROM ajustes");
    if (c.spread) set("repartir_espacio", c.spread);
    set_drive('C', 100 * kTestGiB, c.c_free);
    exec(db_, "UPDATE perfil SET carpeta_raiz = '" + std::string(c.root) + "'");
    EXPECT_EQ(maintenance::spread_target_drive(db_), c.target);
  }
}

}  // namespace
}  // namespace quib
