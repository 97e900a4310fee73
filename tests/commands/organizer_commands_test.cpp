// The organizer's commands through their bodies on a small PC (root D:\Biblioteca): the
// refusals of organize_now under the maintenance lock, a pass of the test copy, the input
// folders, and the latest organized moves.
#include "commands/organizer/organizer_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/organizer/organizer_thread.h"
#include "core/named_locks.h"
#include "core/organizer_test_support.h"

namespace quib::commands {
namespace {

using namespace std::chrono_literals;
using test::query_rows;
using test::scalar;

// The commands run against a States holding what they look up: the database path and the
// organizer's handle. Each test gets its own States, because GoogleTest builds a new fixture
// object per test, so nothing managed here carries over.
class OrganizerCommandsTest : public test::OrganizerFixture {
 protected:
  // The base fixture is set up first. The path managed here is the same constant that the stop
  // test hands to organize_now directly, so both ways in work on one database.
  void SetUp() override {
    OrganizerFixture::SetUp();
    states_.manage(std::make_shared<AppPaths>(AppPaths{test::kOrganizerDbPath}));
    states_.manage(std::make_shared<OrganizerHandle>(std::make_shared<WakeChannel>()));
  }

  // Runs a command body on JSON text, without a dispatcher. The text must parse: the expectation
  // reports a failure but does not return, and the payload is dereferenced right after. The
  // command name is passed apart from the body and has to match it, since it appears in argument
  // errors such as "invalid args `target` for command `organize_now`".
  Answer call(Body body, std::string_view command, std::string_view payload_text) {
    auto payload = Payload::parse(payload_text);
    EXPECT_TRUE(payload) << payload_text;
    Call invocation(command, *payload, states_, {});
    return body(invocation);
  }

  States states_;
};

TEST_F(OrganizerCommandsTest, RefusalsComeAfterTheMaintenanceLock) {
  struct Case {
    const char* payload;
    std::string_view answer;
  };
  // The target is accepted both as a bare string and as an object with a null value; both
  // spellings must reach the same refusal. No test copy has been laid out in this test, and the
  // switch for the real folders has not been turned on.
  const Case cases[] = {
      {R"({"target":"test"})", kNoTestCopy},
      {R"({"target":{"test":null}})", kNoTestCopy},
      {R"({"target":"real"})", kTestModeOrganizer},
  };
  for (const Case& c : cases) {
    auto answer = call(body_organize_now, "organize_now", c.payload);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_EQ(answer.error(), c.answer) << c.payload;
    // Released again.
    EXPECT_FALSE(core::probe_named_mutex("Local\\QuibMantenimiento")) << c.payload;
  }
  // Held elsewhere past 900 s: busy, before any other check.
  auto held = core::try_lock_named_mutex("Local\\QuibMantenimiento");
  // The lock stays held until the end of the test, so the two calls that follow both run against a
  // taken lock.
  ASSERT_TRUE(held);
  const auto before = os().clock().now();
  // This payload got kNoTestCopy in the loop above. Getting the busy text now shows that the lock
  // is waited for before the test copy is looked for.
  auto busy = call(body_organize_now, "organize_now", R"({"target":"test"})");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Quib está terminando otra pasada. Vuelve a intentarlo en un momento.");
  // A lower bound only, so a last retry that ends a little past 900 s still passes.
  EXPECT_GE(os().clock().now() - before, 900s);

  // The lock is still held, yet the answer is the argument error and not the busy text: arguments
  // are decoded before the wait begins. Variant names are case-sensitive, so `Test` is not `test`.
  auto wrong = call(body_organize_now, "organize_now", R"({"target":"Test"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `target` for command `organize_now`: unknown variant `Test`, expected "
            "one of `real`, `test`");
}

TEST_F(OrganizerCommandsTest, AStopRequestEndsTheLockWaitAtOnce) {
  auto held = core::try_lock_named_mutex("Local\\QuibMantenimiento");
  ASSERT_TRUE(held);
  std::stop_source stop;
  // The stop is requested before the call, so the token is already signalled when the lock is
  // first found taken. organize_now is called directly because the call helper has no way to pass
  // a token.
  stop.request_stop();
  const auto before = os().clock().now();
  auto answer = organize_now(test::kOrganizerDbPath, organizer::Target::test,
                             trash::RunOrigin::Programada, stop.get_token());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), core::kBusyText);
  // No retry was waited for.
  EXPECT_EQ(os().clock().now(), before);
}

TEST_F(OrganizerCommandsTest, APassOfTheTestCopy) {
  const std::string bridge = organizer::test_copy_bridge_dir();
  // Both files have the same content under different names. A.jpg is planned as the one to keep
  // and B.jpg as its duplicate.
  put_old(bridge + "\\A.jpg", "misma");
  put_old(bridge + "\\B.jpg", "misma");
  auto overview = call(body_organizer_overview, "organizer_overview", R"({"target":"test"})");
  ASSERT_TRUE(overview) << overview.error();
  auto shown = nlohmann::ordered_json::parse(*overview);
  // The test copy can be organized while the switch for the real folders is off; the two flags are
  // independent here.
  EXPECT_EQ(shown["canOrganize"], true);
  EXPECT_EQ(shown["realEnabled"], false);
  // Comparing the dumped text pins the order of the keys and the JSON types as well as the values:
  // the year is the string "2025", not a number.
  EXPECT_EQ(shown["plan"]["items"][0]["action"].dump(),
            nlohmann::ordered_json({{"kind", "toYear"},
                                    {"destDir", organizer::test_copy_library_dir() + "\\Imágenes\\2025"},
                                    {"year", "2025"},
                                    {"source", "file"},
                                    {"video", false}})
                .dump());
  // Nothing has moved yet, so the plan names the original where it lies now, in the bridge folder.
  // The reason stored by the pass names its new place instead.
  EXPECT_EQ(shown["plan"]["items"][1]["action"].dump(),
            nlohmann::ordered_json({{"kind", "duplicate"}, {"of", bridge + "\\A.jpg"}}).dump());

  auto answer = call(body_organize_now, "organize_now", R"({"target":"test"})");
  ASSERT_TRUE(answer) << answer.error();
  // The run's id is read back from the database because the answer is compared as whole text:
  // A.jpg counts under toYear, B.jpg under duplicates, and firstError is null when nothing failed.
  const std::string run = scalar(db_, "SELECT MAX(id) FROM ejecuciones");
  EXPECT_EQ(*answer, R"({"runId":)" + run +
                         R"(,"toYear":1,"screenshots":0,"duplicates":1,"waiting":0,"failed":0,"firstError":null})");
  // By the time B.jpg is discarded, A.jpg is already in its year folder, so the recorded reason
  // points there and not to the bridge.
  EXPECT_EQ(scalar(db_, "SELECT motivo FROM acciones WHERE tipo = 'papelera'"),
            "Repetida: ya está en " + organizer::test_copy_library_dir() + "\\Imágenes\\2025\\A.jpg");

  // A limit of 0 gives an empty list, while -1 below cuts nothing off.
  auto none = call(body_recent_organized, "recent_organized", R"({"limit":0})");
  EXPECT_EQ(*none, "[]");
  auto all = call(body_recent_organized, "recent_organized", R"({"limit":-1})");
  auto moves = nlohmann::ordered_json::parse(*all);
  // The pass acted on two files but only one move is listed: the duplicate that went to the trash
  // is not an organized move.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["from"], bridge + "\\A.jpg");
  EXPECT_EQ(moves[0]["undoable"], true);
}

TEST_F(OrganizerCommandsTest, InputFolders) {
  pc_.write("D:\\nota.txt", "x");
  // These folders are created so that a refusal comes from where the folder lies. A path that does
  // not exist is refused as not being a folder, as D:\falta shows.
  for (const char* folder :
       {"D:\\Biblioteca\\Imágenes\\2019", "D:\\Biblioteca\\Aplicaciones\\Juego",
        "D:\\Biblioteca\\Descargas", "D:\\Entrada", "D:\\.quib\\papelera\\1",
        "C:\\Users\\usuario\\AppData\\Local\\Quib\\papelera", "C:\\Program Files\\Juego",
        "C:\\Users\\Otro\\Pictures", "C:\\Users\\Default\\Pictures",
        "C:\\Users\\Public\\Pictures", "C:\\Users\\usuario\\Desktop"}) {
    pc_.mkdirs(folder);
  }
  // Another user's folders by another way: the junction every Windows has, and one the user made
  // in their own documents; the keepsake of the retired previous system.
  ASSERT_TRUE(os().files().create_junction("C:\\Documents and Settings", "C:\\Users"));
  pc_.mkdirs("C:\\Users\\usuario\\Documents");
  // By its text this path lies inside the user's own profile. Only following the junction shows
  // that De Otro\Pictures is C:\Users\Otro\Pictures, which belongs to someone else.
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Documents\\De Otro",
                                           "C:\\Users\\Otro"));
  pc_.mkdirs("D:\\Biblioteca\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)\\Fotos");
  struct Case {
    const char* path;
    std::string answer;
  };
  // The expected texts also pin which reason wins when several fit. The trash under
  // AppData\Local\Quib is reported as the trash, its parent as a program settings folder, and
  // AppData as containing such folders. Matching ignores case and follows junctions, but the
  // message repeats the path as it was typed, as with d:\biblioteca\imágenes\2019.
  const Case cases[] = {
      {"D:\\nota.txt", "D:\\nota.txt no es una carpeta."},
      {"D:\\falta", "D:\\falta no es una carpeta."},
      {"d:\\biblioteca\\imágenes\\2019",
       "d:\\biblioteca\\imágenes\\2019 ya es parte de tu biblioteca: no hace falta añadirla."},
      {"D:\\Biblioteca\\Imágenes",
       "D:\\Biblioteca\\Imágenes ya es parte de tu biblioteca: no hace falta añadirla."},
      {"D:\\Biblioteca\\Aplicaciones\\Juego",
       "D:\\Biblioteca\\Aplicaciones\\Juego ya es parte de tu biblioteca: no hace falta añadirla."},
      {"D:\\Entrada\\..\\Biblioteca\\Imágenes",
       "Quib no puede tocar «D:\\Entrada\\..\\Biblioteca\\Imágenes»: la ruta contiene «..»."},
      {"D:\\", "Quib no puede tocar «D:\\»: es la raíz de una unidad."},
      {"c:", "Quib no puede tocar «c:»: la ruta no es completa."},
      {"D:\\Biblioteca", "Quib no puede tocar «D:\\Biblioteca»: contiene tu biblioteca."},
      {"D:\\.quib", "Quib no puede tocar «D:\\.quib»: es la papelera de Quib."},
      {"D:\\.QUIB\\papelera\\1", "Quib no puede tocar «D:\\.QUIB\\papelera\\1»: es la papelera de Quib."},
      {"C:\\Users\\usuario\\AppData\\Local\\Quib\\papelera",
       "Quib no puede tocar «C:\\Users\\usuario\\AppData\\Local\\Quib\\papelera»: es la papelera "
       "de Quib."},
      {"C:\\Users\\usuario", "Quib no puede tocar «C:\\Users\\usuario»: es tu carpeta de usuario entera."},
      {"C:\\Users\\usuario\\AppData\\Local",
       "Quib no puede tocar «C:\\Users\\usuario\\AppData\\Local»: es una carpeta de configuración "
       "de programas."},
      {"C:\\Users\\usuario\\AppData\\Local\\Quib",
       "Quib no puede tocar «C:\\Users\\usuario\\AppData\\Local\\Quib»: es una carpeta de "
       "configuración de programas."},
      {"C:\\Users\\usuario\\AppData",
       "Quib no puede tocar «C:\\Users\\usuario\\AppData»: contiene carpetas de Windows o de los "
       "programas."},
      {"C:\\Users", "Quib no puede tocar «C:\\Users»: contiene carpetas de Windows o de los programas."},
      {"C:\\Program Files\\Juego",
       "Quib no puede tocar «C:\\Program Files\\Juego»: es una carpeta del sistema."},
      {"C:\\ProgramData", "Quib no puede tocar «C:\\ProgramData»: es una carpeta del sistema."},
      {"C:\\Windows\\System32", "Quib no puede tocar «C:\\Windows\\System32»: es una carpeta del sistema."},
      {"C:\\Users\\Otro\\Pictures",
       "Quib no puede tocar «C:\\Users\\Otro\\Pictures»: es de otro usuario de este PC."},
      {"c:\\users\\OTRO", "Quib no puede tocar «c:\\users\\OTRO»: es de otro usuario de este PC."},
      {"C:\\Users\\Default\\Pictures",
       "Quib no puede tocar «C:\\Users\\Default\\Pictures»: es de otro usuario de este PC."},
      {"C:\\Documents and Settings\\Otro\\Pictures",
       "Quib no puede tocar «C:\\Documents and Settings\\Otro\\Pictures»: es de otro usuario de "
       "este PC."},
      {"C:\\Users\\usuario\\Documents\\De Otro\\Pictures",
       "Quib no puede tocar «C:\\Users\\usuario\\Documents\\De Otro\\Pictures»: es de otro "
       "usuario de este PC."},
      {"C:\\Documents and Settings\\usuario",
       "Quib no puede tocar «C:\\Documents and Settings\\usuario»: es tu carpeta de usuario entera."},
      {"D:\\Biblioteca\\Documentos\\Sistema antiguo de almacenamiento (recuerdo)\\Fotos",
       "Quib no puede tocar «D:\\Biblioteca\\Documentos\\Sistema antiguo de almacenamiento "
       "(recuerdo)\\Fotos»: guarda el recuerdo de tu sistema anterior."},
  };
  for (const Case& c : cases) {
    // The payload is built by the JSON library so that the backslashes of the path are escaped.
    auto answer = call(body_add_input_folder, "add_input_folder",
                       nlohmann::json({{"path", c.path}}).dump());
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), c.answer);
  }
  // No refusal may leave a row behind.
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM carpetas"), "0");
  // A folder of the root that is none of the library's own is accepted.
  EXPECT_EQ(*call(body_add_input_folder, "add_input_folder", R"({"path":"D:\\Biblioteca\\Descargas"})"),
            "null");
  EXPECT_EQ(*call(body_add_input_folder, "add_input_folder", R"({"path":"D:\\Entrada"})"), "null");
  // The shared folder of all users and a folder of the user's own profile are the user's.
  for (const char* own : {"C:\\Users\\Public\\Pictures", "C:\\Users\\usuario\\Desktop"}) {
    EXPECT_EQ(*call(body_add_input_folder, "add_input_folder",
                    nlohmann::json({{"path", own}}).dump()),
              "null")
        << own;
    // The row is taken out again so that the final query sees just the two folders added above and
    // the removals below.
    ASSERT_TRUE(organizer::remove_input_folder_row(db_, own));
  }
  // Removing a folder that was never added is not an error; it answers like a real removal.
  EXPECT_EQ(*call(body_remove_input_folder, "remove_input_folder", R"({"path":"D:\\Nada"})"),
            "null");
  // The row was added as D:\Entrada, so this removal only works if paths are matched without
  // regard to case. The query below proves it did, because both removals answer the same.
  EXPECT_EQ(*call(body_remove_input_folder, "remove_input_folder", R"({"path":"d:\\entrada"})"),
            "null");
  EXPECT_EQ(query_rows(db_, "SELECT ruta FROM carpetas"), test::Rows{{"D:\\Biblioteca\\Descargas"}});
}

TEST_F(OrganizerCommandsTest, AFileNameThatIsNotUtf8IsLeftOutOfTheOverview) {
  // The row is written straight to the table, bypassing the checks of add_input_folder.
  ASSERT_TRUE(organizer::add_input_folder_row(db_, "D:\\Entrada"));
  put_old("D:\\Entrada\\bien.jpg", "bien");
  // The bytes FF and FE never occur in valid UTF-8, so these names cannot be written as JSON text.
  // A hex escape takes in every hex digit after it, so the character that follows must not be one;
  // here it is a dot or a backslash.
  put_old("D:\\Entrada\\mal\xFF.jpg", "mal");
  put_old("D:\\Biblioteca\\Imágenes\\suelta\xFE.jpg", "suelta");
  pc_.mkdirs("D:\\Entrada\\carpeta\xFF");
  // Here the file's own name is fine and the bad byte is in its folder: the whole path has to be
  // valid, not just the last part.
  put_old("D:\\Entrada\\carpeta\xFF\\dentro.jpg", "dentro");
  auto overview = call(body_organizer_overview, "organizer_overview", R"({"target":"real"})");
  ASSERT_TRUE(overview) << overview.error();
  auto shown = nlohmann::ordered_json::parse(*overview);
  // Of the four files laid out, only bien.jpg is counted. The others are left out of the total
  // too, and they do not make the overview fail.
  EXPECT_EQ(shown["plan"]["totalItems"], 1);
  EXPECT_EQ(shown["plan"]["items"][0]["path"], "D:\\Entrada\\bien.jpg");
  // The pass leaves the names it cannot spell where they are.
  test::exec(db_, "UPDATE ajustes SET valor = '1' WHERE clave = 'actuar_en_carpetas_reales'");
  // The setting changed just above is what lets this pass run; with it off, the real target is
  // refused with kTestModeOrganizer, as in the first test.
  auto report = call(body_organize_now, "organize_now", R"({"target":"real"})");
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(pc_.exists("D:\\Entrada\\mal\xFF.jpg"));
  EXPECT_TRUE(pc_.exists("D:\\Entrada\\carpeta\xFF\\dentro.jpg"));
  // The well-named file did move, so the others stayed because they were skipped and not because
  // the pass stopped early.
  EXPECT_TRUE(pc_.exists("D:\\Biblioteca\\Imágenes\\2025\\bien.jpg"));
}

}  // namespace
}  // namespace quib::commands
