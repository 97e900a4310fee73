// The move commands through their bodies: programs_movable's two lists with the way each
// program moves (and the settings it stores), and program_move's arguments and reply.
#include "commands/programs/move_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/moves_test_support.h"

namespace quib::commands {
namespace {

// The emulated tool answers are registered under this path, so it has to match the one the command
// runs.
constexpr const char* kWinget = "C:\\Users\\usuario\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe";

// Fills the fixture's program list, scripts the answers of winget, and passes JSON arguments to
// the body. The movable list is checked both in the reply and in the settings that the command
// stores beside it.
class MoveCommandsTest : public test::MovesFixture {
 protected:
  // The states are built anew for each call, so what carries over between two calls is the
  // database and the PC.
  Answer call(Body body, const char* command, const char* args) {
    States states;
    states.manage(std::make_shared<AppPaths>(AppPaths{kDbPath}));
    auto payload = *Payload::parse(args);
    Call invocation(command, payload, states, {});
    return body(invocation);
  }
};

TEST_F(MoveCommandsTest, MovableProgramsAndWhyOthersStay) {
  // The sizes differ by a byte so that the order is fixed, largest first. Movable: ff (+5) before
  // app (+3). Blocked: nada (+2), intel (+1), lo (+0).
  const std::uint64_t big = 2 * test::kMoveGiB;
  pc_.mkdirs("C:\\Program Files\\App");
  pc_.mkdirs("C:\\Program Files\\Servido");
  pc_.mkdirs("C:\\Program Files\\Mozilla Firefox");
  add_program("lo", "LibreOffice", "C:\\Program Files\\LibreOffice", big);
  add_program("intel", "Intel Driver & Support Assistant", "C:\\Program Files\\Intel", big + 1);
  add_program("nada", "Nada", "C:\\Otra\\Nada", big + 2);
  // The trailing backslash must be gone from the folder in the reply.
  add_program("app", "App", "C:\\Program Files\\App\\", big + 3);
  add_program("svc", "Servido", "C:\\Program Files\\Servido", big + 4);
  add_program("ff", "Firefox", "C:\\Program Files\\Mozilla Firefox", big + 5, "escritorio", "120.0");
  // At 1000 bytes this one is too small to be advised and appears in neither list.
  add_program("small", "Pequeño", "C:\\Program Files\\Pequeño", 1000);
  // A service runs from this folder, and the program appears in neither list.
  add_service("ServidoSvc", "C:\\Program Files\\Servido\\svc.exe");
  // Ties the installed Firefox 120.0 to the id Mozilla.Firefox, which the next answer is asked
  // for.
  answer_tool(kWinget, {"list", "--accept-source-agreements", "--disable-interactivity"}, 0,
              "Nombre    Id               Versión  Origen\n"
              "--------------------------------------------\n"
              "Firefox   Mozilla.Firefox  120.0    winget\n");
  // The installer type reported here is what lets Firefox move by winget instead of by a link.
  answer_tool(kWinget, {"show", "--id", "Mozilla.Firefox", "-e", "--source", "winget", "--version", "120.0",
                        "--accept-source-agreements", "--disable-interactivity"},
              0, "Tipo de instalador: nullsoft\n");

  auto answer = call(body_programs_movable, "programs_movable", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            R"j({"movable":[{"key":"ff","method":{"kind":"winget","id":"Mozilla.Firefox"}},)j"
            R"j({"key":"app","method":{"kind":"link","folder":"C:\\Program Files\\App"}}],)j"
            R"j("blocked":[{"key":"nada","reason":"Quib no ha encontrado una carpeta que pueda trasladar ni un instalador compatible para reinstalarlo en el disco de datos."},)j"
            R"j({"key":"intel","reason":"Lo usan Windows u otros programas desde su sitio: moverlo podría estropearlos."},)j"
            R"j({"key":"lo","reason":"Microsoft solo permite instalarlo en el disco de Windows."}]})j");
  // The stored list holds the keys alone, in the order of the reply.
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'programas_movibles'"), R"(["ff","app"])");
  // Nine characters reach just past the first key, enough to show pairs of key and reason without
  // repeating the long texts.
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'programas_no_movibles'").substr(0, 9), R"([["nada",)");
}

TEST_F(MoveCommandsTest, NothingAdvisedRunsNoWinget) {
  // With no program large enough there is no reason to start winget, so the tool log has to stay
  // empty, while the empty list is still stored.
  add_program("small", "Pequeño", "C:\\Program Files\\Pequeño", 1000);
  EXPECT_EQ(call(body_programs_movable, "programs_movable", "{}"), R"({"movable":[],"blocked":[]})");
  EXPECT_TRUE(tool_log().empty());
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'programas_movibles'"), "[]");
}

TEST_F(MoveCommandsTest, ProgramMoveDecodesAndAnswers) {
  // allowReinstall has no default: leaving it out is an error, not a false.
  EXPECT_EQ(call(body_program_move, "program_move", R"({"key":"x"})").error(),
            "invalid args `allowReinstall` for command `program_move`: command program_move missing "
            "required key allowReinstall");
  EXPECT_EQ(call(body_program_move, "program_move", R"({"key":"x","allowReinstall":false})").error(),
            "Ese programa ya no está en la lista.");
  // A waiting move is not ok and has no message, and the reply keeps all three keys even so.
  EXPECT_EQ(move_reply_json(programs::MoveReply{false, "", true}).dump(),
            R"({"ok":false,"message":"","waiting":true})");
}

}  // namespace
}  // namespace quib::commands
