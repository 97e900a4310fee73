// The programs commands through their bodies: the installations log as ProgramEvent JSON, and
// the texts of a database that cannot be opened or queried.
#include "commands/programs/programs_commands.h"

#include <gtest/gtest.h>

#include "db/db_test_support.h"

namespace quib::commands {
namespace {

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
  test::exec(db_, "INSERT INTO programas_eventos (fecha, tipo, nombre, detalle) VALUES "
                  "('2026-03-01T09:58:00Z', 'instalado', 'Foo (x64)', NULL), "
                  "('2026-03-01T09:59:00Z', 'aviso', 'Foo', 'Mejor en D:'), "
                  "('2026-03-01T10:00:00Z', 'instalado', 'Foo', 'C:\\Foo')");
  auto answer = installations();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            R"j([{"at":"2026-03-01T10:00:00Z","kind":"instalado","name":"Foo (x64)","detail":"C:\\Foo"}])j");
}

TEST_F(ProgramsCommandsTest, DatabaseFailuresAnswerTheirTexts) {
  test::exec(db_, "DROP TABLE programas_eventos");
  EXPECT_EQ(installations().error(), "no such table: programas_eventos");
  auto unopened = installations("C:\\no existe\\quib.db");
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(unopened.error().starts_with("error de la base de datos: ")) << unopened.error();
}

}  // namespace
}  // namespace quib::commands
