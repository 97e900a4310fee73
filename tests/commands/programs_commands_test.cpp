// The programs commands through their bodies: the installations log as ProgramEvent JSON, and
// the texts of a database that cannot be opened or queried.
#include "commands/programs/programs_commands.h"

#include <gtest/gtest.h>

#include "core/named_locks.h"
#include "core/programs/programs_pass.h"
#include "db/db_test_support.h"
#include "platform/platform.h"

#include <nlohmann/json.hpp>

namespace quib::commands {
namespace {

// The body is called directly with a hand-built Call, so only the database carries over between
// calls: a row written through db_ is what the next answer reads.
class ProgramsCommandsTest : public test::DbFixture {
 protected:
  Answer installations(const char* db_path = kDbPath) {
    States states;
    states.manage(std::make_shared<AppPaths>(AppPaths{db_path}));
    auto payload = *Payload::parse("{}");
    Call invocation("program_installations", payload, states, {});
    return body_program_installations(invocation);
  }
};

TEST_F(ProgramsCommandsTest, InstallationsAnswerMergedEventsNewestFirst) {
  EXPECT_EQ(*installations(), "[]");
  // The two "instalado" rows come back as one event, with time and detail from the 10:00 row and
  // the name from the 09:58 row. The "aviso" between them does not appear.
  test::exec(db_, "INSERT INTO programas_eventos (fecha, tipo, nombre, detalle) VALUES "
                  "('2026-03-01T09:58:00Z', 'instalado', 'Foo (x64)', NULL), "
                  "('2026-03-01T09:59:00Z', 'aviso', 'Foo', 'Mejor en D:'), "
                  "('2026-03-01T10:00:00Z', 'instalado', 'Foo', 'C:\\Foo')");
  auto answer = installations();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            R"j([{"at":"2026-03-01T10:00:00Z","kind":"instalado","name":"Foo (x64)","detail":"C:\\Foo"}])j");
}

// With the table gone the database still opens, and the failed query answers SQLite's bare
// message. A failed open puts a prefix before its message, and only that prefix is compared.
TEST_F(ProgramsCommandsTest, DatabaseFailuresAnswerTheirTexts) {
  test::exec(db_, "DROP TABLE programas_eventos");
  EXPECT_EQ(installations().error(), "no such table: programas_eventos");
  auto unopened = installations("C:\\no existe\\quib.db");
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(unopened.error().starts_with("error de la base de datos: ")) << unopened.error();
}

}  // namespace
}  // namespace quib::commands

namespace quib::commands {
namespace {

using Json = nlohmann::json;

class ProgramsOverviewTest : public test::DbFixture {
 protected:
  Answer call(const char* command, const char* args = "{}") {
    States states;
    states.manage(std::make_shared<AppPaths>(AppPaths{kDbPath}));
    auto payload = *Payload::parse(args);
    Call invocation(command, payload, states, {});
    // The string_view makes this compare characters, not pointers. Any name other than
    // programs_overview runs the refresh body.
    return std::string_view(command) == "programs_overview" ? body_programs_overview(invocation)
                                                            : body_programs_refresh(invocation);
  }
  // A failed call is reported here and gives a null Json. Indexing that by key yields null, so the
  // caller's comparison fails without a crash.
  Json overview(const char* command = "programs_overview", const char* args = "{}") {
    auto answer = call(command, args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  std::optional<std::string> reviewed() {
    return programs::read_setting_value(db_, programs::kReviewedKey);
  }
  // The file must exist before it is opened with OpenExisting, hence the empty write. set_size
  // then gives it its length without the test writing 200 MiB of content.
  void sized_file(const std::string& path, std::uint64_t bytes) {
    pc_.write(path, "");
    auto file = os().files().open(path, {platform::Access::Write, platform::Disposition::OpenExisting,
                                         platform::Share::ReadWrite});
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->set_size(bytes));
  }
};

TEST_F(ProgramsOverviewTest, TheFirstOverviewRunsAPassUnlessAnotherHoldsTheLock) {
  {
    // The lock lives only in this inner block. With no review stored the overview needs a pass, so
    // it answers busy and stores nothing; the overview after the block finds the lock free.
    auto held = core::try_lock_named_mutex(core::kMaintenanceMutex);
    ASSERT_TRUE(held);
    EXPECT_EQ(call("programs_overview").error(), core::kBusyText);
    EXPECT_EQ(reviewed(), std::nullopt);
  }
  Json first = overview();
  // The pass behind `first` stores the review time, so reviewed() is read after it. Parsing and
  // dumping the expected text gives both sides the same key order.
  EXPECT_EQ(first.dump(),
            Json::parse(R"({"programs":[],"leftovers":[],"installers":[],"events":[],)"
                        R"("checkedAt":")" + *reviewed() +
                        R"(","applicationsDir":"C:\\Aplicaciones","systemDrive":"C:","actingOnReal":false})")
                .dump());
  // Reviewed once, whatever the stored text: no pass runs, even while the lock is held.
  test::exec(db_, "UPDATE ajustes SET valor = 'no es una fecha' WHERE clave = 'programas_revisados'");
  // A pass would be refused while this is held, so an answer at all shows that none ran.
  auto held = core::try_lock_named_mutex(core::kMaintenanceMutex);
  EXPECT_EQ(overview()["checkedAt"], "no es una fecha");
}

TEST_F(ProgramsOverviewTest, AnAutomaticRefreshFallsBackToTheStoredOverviewWhileBusy) {
  auto held = core::try_lock_named_mutex(core::kMaintenanceMutex);
  ASSERT_TRUE(held);
  EXPECT_EQ(call("programs_refresh", R"({"automatic":true})").error(), core::kBusyText);
  // A stored review is what turns the busy error into an answer for the automatic refresh.
  ASSERT_TRUE(programs::write_setting_value(db_, programs::kReviewedKey, "2026-03-01T10:00:00Z"));
  EXPECT_EQ(overview("programs_refresh", R"({"automatic":true})")["checkedAt"],
            "2026-03-01T10:00:00Z");
  // The refresh that is not automatic runs a pass and stamps a new time, so the lock has to be
  // free by then.
  held.reset();
  EXPECT_NE(overview("programs_refresh", R"({"automatic":false})")["checkedAt"],
            "2026-03-01T10:00:00Z");
}

TEST_F(ProgramsOverviewTest, BigInstallersInDescargasAndEscritorio) {
  // The limit is inclusive: 200 * 1024 * 1024 = 209715200 bytes is listed and one byte less is
  // not.
  constexpr std::uint64_t kMin = 200ull * 1024 * 1024;
  sized_file("C:\\Descargas\\a\\b\\c\\Setup.EXE", kMin + 5);
  // One folder too deep: three levels below Descargas are searched (a\b\c), not a fourth.
  sized_file("C:\\Descargas\\a\\b\\c\\d\\deep.exe", kMin + 9);
  sized_file("C:\\Escritorio\\igual.msi", kMin);
  sized_file("C:\\Descargas\\igual.iso", kMin);
  sized_file("C:\\Descargas\\pequeno.exe", kMin - 1);
  sized_file("C:\\Descargas\\.exe", kMin + 1);
  sized_file("C:\\Descargas\\todo.zip", kMin + 1);
  sized_file("C:\\Otros\\enlazado.exe", kMin + 1);
  // The file behind the junction is big enough, so its absence shows that links are not followed.
  ASSERT_TRUE(os().files().create_junction("C:\\Descargas\\enlace", "C:\\Otros"));
  sized_file("C:\\Descargas\\nube.exe", kMin + 1);
  ASSERT_TRUE(os().files().set_attributes("C:\\Descargas\\nube.exe",
                                          platform::attr::kRecallOnDataAccess));
  EXPECT_EQ(overview()["installers"].dump(),
            Json::parse(R"([{"path":"C:\\Descargas\\a\\b\\c\\Setup.EXE","bytes":209715205},)"
                        R"({"path":"C:\\Descargas\\igual.iso","bytes":209715200},)"
                        R"({"path":"C:\\Escritorio\\igual.msi","bytes":209715200}])")
                .dump());
}

TEST_F(ProgramsOverviewTest, TheOverviewCarriesTheThirtyNewestEvents) {
  ASSERT_TRUE(programs::write_setting_value(db_, programs::kReviewedKey, "2026-03-01T10:00:00Z"));
  for (int i = 0; i < 31; ++i) {
    // The padded minute keeps the dates in time order as text: "10:09" sorts before "10:30",
    // "10:9" would not. Of P0 to P30, only P0 falls outside the thirty.
    test::exec(db_, "INSERT INTO programas_eventos (fecha, tipo, nombre, detalle) VALUES ('2026-03-01T10:" +
                        std::string(i < 10 ? "0" : "") + std::to_string(i) +
                        ":00Z', 'aviso', 'P" + std::to_string(i) + "', NULL)");
  }
  Json events = overview()["events"];
  ASSERT_EQ(events.size(), 30u);
  EXPECT_EQ(events.front()["name"], "P30");
  EXPECT_EQ(events.back()["name"], "P1");
}

}  // namespace
}  // namespace quib::commands
