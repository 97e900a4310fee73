// The path guard's decisions, by table, on the test machine of either backend, with a library
// root and a test copy.
#include "core/paths/guard.h"

#include <gtest/gtest.h>

#include "base/core_error.h"
#include "core/paths/cache_folders.h"
#include "core/paths/glob.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace quib {
namespace {

using paths::GuardData;
using paths::GuardMode;

// This folder lies below AppData, which the guard protects, so it tests that a managed entry opens
// its own subtree there and not its neighbours.
constexpr const char* kTestCopy = "C:\\Users\\usuario\\AppData\\Local\\Quib\\Prueba organizar";

// The component lists are given in lower case because the component matching is case-sensitive,
// while the paths in the tables come in mixed case. The profile is "ana", so the paths under
// "usuario" belong to somebody else as far as this guard is concerned.
GuardData guard_with(std::vector<std::string> managed) {
  GuardData g;
  g.system_root_components = {"c:"};
  g.cache_base_components = {"c:"};
  g.user_profile_components = {"c:", "users", "ana"};
  // Compared as a whole folder name, not as a prefix: S-1-5-21-999 starts with this text and its
  // Recycle Bin is still refused, while s-1-5-21 is accepted on C: and D: alike.
  g.user_sid = "s-1-5-21";
  g.managed_folders = std::move(managed);
  return g;
}

struct Case {
  std::string path;
  GuardMode mode;
  const char* reason;  // nullptr: allowed
};

class GuardTest : public ::testing::Test {
 protected:
  test::TestMachine machine_;

  // The guard answers with a reason when it refuses and with nothing when it allows. The
  // "(allowed)" text makes an unexpected permission show up as a plain mismatch, and the non-fatal
  // checks let the remaining rows run after a failure.
  void expect_cases(const GuardData& guard, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      auto got = paths::check_path_safe(guard, c.path, c.mode);
      if (c.reason == nullptr) {
        EXPECT_FALSE(got) << c.path << " mode " << static_cast<int>(c.mode) << ": " << *got;
      } else {
        EXPECT_EQ(got.value_or("(allowed)"), c.reason)
            << c.path << " mode " << static_cast<int>(c.mode);
      }
    }
  }
};

TEST_F(GuardTest, PathTextAndProtectedPlaces) {
  auto guard = guard_with({"D:\\Biblioteca", kTestCopy});
  expect_cases(
      guard,
      {
          {"Fotos\\2024", GuardMode::Act, "la ruta no es completa"},
          {"C:Fotos\\a.jpg", GuardMode::Act, "la ruta no es completa"},
          {"C:\\Fotos\\..\\Windows", GuardMode::Act, "la ruta contiene «..»"},
          {"D:\\", GuardMode::Act, "es la raíz de una unidad"},
          {"D:\\", GuardMode::DeleteNow, "es la raíz de una unidad"},
          {"D:\\.quib\\papelera\\12\\x.jpg", GuardMode::Act, "es la papelera de Quib"},
          {"D:\\.quib\\papelera\\12\\x.jpg", GuardMode::Trash, "es la papelera de Quib"},
          {"D:\\.quib\\papelera\\12\\x.jpg", GuardMode::Link, "es la papelera de Quib"},
          {"D:\\.quib\\papelera\\12\\x.jpg", GuardMode::DeleteNow, "es la papelera de Quib"},
          {"D:\\Biblioteca\\.Quib\\x", GuardMode::Act, "es la papelera de Quib"},
          {"E:\\System Volume Information\\x", GuardMode::Act, "es una carpeta del sistema"},
          {"E:\\System Volume Information\\x", GuardMode::DeleteNow, "es una carpeta del sistema"},
          {"C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt", GuardMode::Act,
           "está en la Papelera de reciclaje"},
          {"C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt", GuardMode::Trash,
           "está en la Papelera de reciclaje"},
          {"C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt", GuardMode::Link,
           "está en la Papelera de reciclaje"},
          {"C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt", GuardMode::DeleteNow, nullptr},
          {"C:\\$Recycle.Bin", GuardMode::DeleteNow,
           "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
      });
}

TEST_F(GuardTest, DeleteNowOnlyInsideTemporaryFolders) {
  // Managing a folder gives no right to delete at once in it: the Documentos row below is refused.
  // A temporary folder admits its contents but not itself, and Ana's Temp counts on C:, where her
  // profile lies, not at the same path on D:.
  auto guard = guard_with({"C:\\Users\\usuario\\Documentos"});
  expect_cases(guard,
               {
                   {"C:\\Users\\Ana\\AppData\\Local\\Temp\\x.tmp", GuardMode::DeleteNow, nullptr},
                   {"C:\\Users\\Ana\\AppData\\Local\\Temp", GuardMode::DeleteNow,
                    "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
                   {"C:\\Users\\usuario\\Documentos\\x.txt", GuardMode::DeleteNow,
                    "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
                   {"C:\\ProgramData\\NVIDIA Corporation\\a\\b\\Downloader\\x.bin",
                    GuardMode::DeleteNow, nullptr},
                   {"D:\\Users\\Ana\\AppData\\Local\\Temp\\x.tmp", GuardMode::DeleteNow,
                    "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
               });
  // Only the current user's own folders and Recycle Bin: another user's temporary files, another
  // SID's Recycle Bin and the SID folder itself are no temporary files of this user.
  expect_cases(
      guard,
      {
          {"C:\\Users\\Otro\\AppData\\Local\\Temp\\x.tmp", GuardMode::DeleteNow,
           "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
          {"C:\\Users\\Otro\\AppData\\Roaming\\discord\\Cache\\x", GuardMode::DeleteNow,
           "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
          {"C:\\Users\\Ana\\AppData\\Roaming\\discord\\Cache\\x", GuardMode::DeleteNow,
           nullptr},
          {"C:\\Users\\ANA\\.cargo\\registry\\cache\\x.crate", GuardMode::DeleteNow, nullptr},
          {"C:\\Windows\\Temp\\x.tmp", GuardMode::DeleteNow, nullptr},
          {"C:\\$Recycle.Bin\\S-1-5-21-999\\$R1.txt", GuardMode::DeleteNow,
           "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
          {"D:\\$Recycle.Bin\\s-1-5-21\\$R1.txt", GuardMode::DeleteNow, nullptr},
          {"D:\\$Recycle.Bin\\S-1-5-21", GuardMode::DeleteNow,
           "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
      });
  // Without a profile or a SID nothing of any user is deleted at once.
  GuardData unknown = guard;
  // Changed on a copy, because the checks after this block go on with the full guard. An empty
  // profile must match nothing instead of acting as a prefix of every path; C:\Windows\Temp stays
  // open because it hangs from the system root and not from a user.
  unknown.user_profile_components.clear();
  unknown.user_sid.clear();
  expect_cases(unknown,
               {
                   {"C:\\Users\\Ana\\AppData\\Local\\Temp\\x.tmp", GuardMode::DeleteNow,
                    "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
                   {"C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt", GuardMode::DeleteNow,
                    "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
                   {"C:\\Windows\\Temp\\x.tmp", GuardMode::DeleteNow, nullptr},
               });
  // A root listed here opens what lies below it, not the folder itself: app.exe may go at once,
  // while "Version 1" gets the usual refusal.
  guard.delete_now_roots.push_back("D:\\Viejo\\Version 1");
  expect_cases(guard, {
                          {"D:\\Viejo\\Version 1\\app.exe", GuardMode::DeleteNow, nullptr},
                          {"D:\\Viejo\\Version 1", GuardMode::DeleteNow,
                           "solo se eliminan al momento los temporales y la Papelera de reciclaje"},
                      });
}

// Being managed covers what is inside a folder, in any letter case, but not the folder itself:
// D:\Biblioteca is reported as outside. Below AppData the test copy is allowed and the sibling
// folder "Otra" is not.
TEST_F(GuardTest, ManagedFoldersSystemFoldersAndAllowLists) {
  auto guard = guard_with({"D:\\Biblioteca", kTestCopy});
  expect_cases(
      guard,
      {
          {"D:\\Biblioteca\\Fotos\\a.jpg", GuardMode::Act, nullptr},
          {"d:\\BIBLIOTECA\\fotos\\a.jpg", GuardMode::Link, nullptr},
          {"D:\\Biblioteca", GuardMode::Act, "está fuera de las carpetas que gestiona Quib"},
          {"D:\\Otro\\a.jpg", GuardMode::Act, "está fuera de las carpetas que gestiona Quib"},
          {"C:\\Windows", GuardMode::Act, "es una carpeta del sistema"},
          {"C:\\Program Files\\App", GuardMode::Act, "es una carpeta del sistema"},
          {"C:\\Users\\usuario\\AppData\\Local\\Otra\\x", GuardMode::Act,
           "es una carpeta de configuración de programas"},
          {"C:\\Users\\usuario\\AppData\\Local\\Quib\\Prueba organizar\\a.jpg", GuardMode::Act,
           nullptr},
      });
  // An allowed item opens itself and everything below it for Act and Trash, but not for Link. The
  // entry under C:\Windows has no effect: C:\Windows\Temp\x is still refused as a system folder.
  guard.allowed_items = {"C:\\Program Files\\App", "C:\\Windows\\Temp"};
  expect_cases(guard, {
                          {"C:\\Program Files\\App", GuardMode::Act, nullptr},
                          {"C:\\Program Files\\App\\bin\\a.dll", GuardMode::Trash, nullptr},
                          {"C:\\Program Files\\App", GuardMode::Link, "es una carpeta del sistema"},
                          {"C:\\Windows\\Temp\\x", GuardMode::Act, "es una carpeta del sistema"},
                      });
  // Unlike a managed folder, an allowed top folder may itself be acted on. Link stays closed, this
  // time with the "outside" reason, since the folder is not a system one.
  guard.allowed_top_folders = {"C:\\AMD"};
  expect_cases(guard,
               {
                   {"C:\\AMD", GuardMode::Trash, nullptr},
                   {"C:\\AMD\\x.inf", GuardMode::Act, nullptr},
                   {"C:\\AMD", GuardMode::Link, "está fuera de las carpetas que gestiona Quib"},
               });
}

// Windows drops closing dots and spaces, reads "name:x" as a stream and resolves short names, so
// such a path could reach another file than the one checked. The guard refuses the spelling
// instead of translating it; "." components and forward slashes are harmless and pass.
TEST_F(GuardTest, SpellingsThatWindowsReadsOtherwise) {
  constexpr const char* kOtherForm = "la ruta tiene una forma que Windows lee de otra manera";
  // The device name is what stands before the first dot, in any case: nul.txt and Com1.tar.gz are
  // reserved. It has to match whole, so COM10 and consola.txt are ordinary names.
  constexpr const char* kReserved = "es un nombre reservado de Windows";
  auto guard = guard_with({"C:\\", "C:\\Fotos", "\\\\?\\D:\\Verbatim"});
  // Control characters are judged as code points, not bytes: C2 85 is U+0085 and refused, C2 A0 is
  // U+00A0 and accepted. In these literals the dot after a hex escape also ends it; a hex digit
  // there would be swallowed into the escape.
  expect_cases(
      guard,
      {
          {"C:\\PROGRA~1\\x", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\DOCUME~12.TXT", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\foto~2.jpeg", GuardMode::Act, nullptr},
          {"C:\\Fotos\\a~b.jpg", GuardMode::Act, nullptr},
          {"C:\\Fotos\\a.jpg.", GuardMode::Act, kOtherForm},
          {"C:\\Fotos \\a.jpg", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\...", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\a.jpg:x", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\a.jpg::$DATA", GuardMode::DeleteNow, kOtherForm},
          {"C:\\Fotos\\.\\a.jpg", GuardMode::Act, nullptr},
          {"C:/Fotos/a.jpg", GuardMode::Act, nullptr},
          {"C:\\Fotos\\CON", GuardMode::Act, kReserved},
          {"C:\\Fotos\\nul.txt", GuardMode::Act, kReserved},
          {"C:\\Fotos\\Com1.tar.gz", GuardMode::Act, kReserved},
          {"C:\\Fotos\\LPT9", GuardMode::Act, kReserved},
          {"C:\\Fotos\\COM10", GuardMode::Act, nullptr},
          {"C:\\Fotos\\consola.txt", GuardMode::Act, nullptr},
          {"\\\\?\\C:\\Fotos\\a.jpg", GuardMode::Act, kOtherForm},
          {"//?/C:/Fotos/a.jpg", GuardMode::Act, kOtherForm},
          {"\\\\.\\C:\\Fotos\\a.jpg", GuardMode::Act, kOtherForm},
          {"\\\\?\\UNC\\srv\\share\\a.jpg", GuardMode::Act, kOtherForm},
          {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a.jpg", GuardMode::Act, kOtherForm},
          // A verbatim managed folder admits nothing: its own spelling is refused and
          // the plain spelling does not lie inside it.
          {"\\\\?\\D:\\Verbatim\\a.jpg", GuardMode::Act, kOtherForm},
          {"D:\\Verbatim\\a.jpg", GuardMode::Act, "está fuera de las carpetas que gestiona Quib"},
          {"C:\\Fotos\\a*.jpg", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\a?.jpg", GuardMode::DeleteNow, kOtherForm},
          {"C:\\Fotos\\\"a\".jpg", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\<a>.jpg", GuardMode::Trash, kOtherForm},
          {"C:\\Fotos\\a|b.jpg", GuardMode::Link, kOtherForm},
          {"C:\\Fotos\\a\x01.jpg", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\a\x1f.jpg", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\a\x7f.jpg", GuardMode::Act, kOtherForm},
          {"C:\\Fotos\\a\xc2\x85.jpg", GuardMode::Act, kOtherForm},  // U+0085
          {"C:\\Fotos\\a\xc2\xa0.jpg", GuardMode::Act, nullptr},     // U+00A0 is no control
          {"C:\\Fotos\\2024\n\\a.jpg", GuardMode::Act, kOtherForm},
      });
}

// Windows ends a name at a NUL: D:\Biblioteca\<NUL>\x.jpg is the library root itself, which no
// mode may touch.
TEST_F(GuardTest, ANulInThePathIsRefusedInEveryMode) {
  auto guard = guard_with({"D:\\Biblioteca"});
  // Opens the library for DeleteNow as well. Otherwise that mode would refuse both paths for not
  // being temporary, and the NUL check would go untested there.
  guard.delete_now_roots = {"D:\\Biblioteca"};
  // The NUL is appended as a char because a literal with a NUL inside, turned into a std::string,
  // would be cut at that point and the test would check a shorter path.
  const std::string nul_inside = std::string("D:\\Biblioteca\\") + '\0' + "\\x.jpg";
  const std::string nul_ending = std::string("D:\\Biblioteca\\a.jpg") + '\0';
  for (const std::string& path : {nul_inside, nul_ending}) {
    for (GuardMode mode :
         {GuardMode::Act, GuardMode::Trash, GuardMode::Link, GuardMode::DeleteNow}) {
      EXPECT_EQ(paths::check_path_safe(guard, path, mode).value_or("(allowed)"),
                paths::kReasonOtherForm)
          << static_cast<int>(mode);
    }
  }
}

// A list entry that names no folder (empty text, a bare separator, a drive without its root, a
// relative or network path, a spelling Windows reads otherwise) admits nothing. Read as
// components, the empty ones would hold every path.
TEST_F(GuardTest, ListEntriesThatNameNoFolderAdmitNothing) {
  constexpr const char* kOutside = "está fuera de las carpetas que gestiona Quib";
  constexpr const char* kNotTemporary =
      "solo se eliminan al momento los temporales y la Papelera de reciclaje";
  // Several entries would cover D:\Fotos\a.jpg if they were tidied up instead of dropped:
  // "D:\Fotos." without its dot is D:\Fotos, and "D:\Fotos\.." resolves to the whole drive.
  for (const char* entry :
       {"", "\\", "/", "D:", "Fotos", "\\\\srv\\share", "D:\\Fotos\\..", "D:\\Fotos.", "D:\\Fo*"}) {
    SCOPED_TRACE(entry);
    // The two paths lie on different drives, so an entry read as "no components", and thus as the
    // start of every path, would show up in both rows.
    GuardData managed = guard_with({entry});
    expect_cases(managed, {{"D:\\Fotos\\a.jpg", GuardMode::Act, kOutside},
                           {"C:\\Users\\usuario\\x.jpg", GuardMode::Link, kOutside}});
    // From here on the managed list is empty, so the list under test is the one thing that could
    // let the path through.
    GuardData roots = guard_with({});
    roots.delete_now_roots = {entry};
    expect_cases(roots, {{"D:\\Fotos\\a.jpg", GuardMode::DeleteNow, kNotTemporary}});
    // The entry goes into both lists at once, and the rows cover an ordinary folder and a system
    // folder, which an allowed item could otherwise open.
    GuardData items = guard_with({});
    items.allowed_items = {entry};
    items.allowed_top_folders = {entry};
    expect_cases(
        items, {{"D:\\Fotos\\a.jpg", GuardMode::Act, kOutside},
                {"C:\\Program Files\\App\\a.dll", GuardMode::Trash, "es una carpeta del sistema"}});
  }
  // A drive's root is a folder: the default library root manages the whole drive.
  expect_cases(guard_with({"D:\\"}), {{"D:\\Fotos\\a.jpg", GuardMode::Act, nullptr}});
}

// Links are looked for below the managed folder, not in the way to it: a library reached through a
// junction works, while a junction inside a library could lead an action out of it to D:\Otro or
// the like.
TEST_F(GuardTest, JunctionsBelowAManagedFolderAreRefused) {
  auto& fs = os().files();
  // The drive is optional on a real machine, so its absence skips the test instead of failing it.
  auto data = machine_.data_drive();
  if (!data) GTEST_SKIP() << "the machine has no data drive";
  const std::string d = machine_.scratch_on(*data);
  machine_.mkdirs(d + "\\Real\\Fotos\\2024");
  machine_.mkdirs(d + "\\Biblioteca");
  machine_.mkdirs(d + "\\Otro");
  // The managed folder itself reached through a junction is fine.
  auto made = fs.create_junction(d + "\\Enlace", d + "\\Real");
  // Skips for this one error code and just off the emulated machine. Any other failure, or this
  // code on the emulated machine, falls through to the assertion below and fails the test.
  if (!made && !test::kEmulatedMachine && made.error().code == 50) {
    GTEST_SKIP() << "Wine makes no junction: " << made.error().message << " (50)";
  }
  ASSERT_TRUE(made) << made.error().message;
  // No skip is needed here: the junction above has already shown that this machine can make them.
  ASSERT_TRUE(fs.create_junction(d + "\\Biblioteca\\Union", d + "\\Otro"));
  // The first entry is itself a junction and the second contains one. The rows then show that the
  // inner junction is refused as a target as well as on the way to a file, and that folders not
  // yet created pass, so a path can be checked before its folders are made.
  auto guard = guard_with({d + "\\Enlace", d + "\\Biblioteca"});
  constexpr const char* kJunction = "pasa por un acceso directo de carpeta (enlace o unión)";
  expect_cases(guard, {
                          {d + "\\Enlace\\Fotos\\2024\\a.jpg", GuardMode::Act, nullptr},
                          {d + "\\Biblioteca\\Union", GuardMode::Act, kJunction},
                          {d + "\\Biblioteca\\Union\\a.jpg", GuardMode::Trash, kJunction},
                          {d + "\\Biblioteca\\Nueva\\Sin crear\\a.jpg", GuardMode::Act, nullptr},
                      });
}

TEST(GuardErrorText, ForbiddenReadsAsASentence) {
  // The sentence puts the path in «» and adds a colon before the reason and a full stop after it.
  // Reasons therefore have to be lower-case clauses without closing punctuation.
  EXPECT_EQ(CoreError::forbidden("C:\\Windows", std::string(paths::kReasonSystemFolder)).text(),
            "Quib no puede tocar «C:\\Windows»: es una carpeta del sistema.");
}

TEST(GuardHelpers, AdminRightsAndCacheFolders) {
  std::vector<std::string> root = {"c:"};
  EXPECT_TRUE(paths::needs_admin_rights(root, "C:\\Program Files (x86)\\App\\x.dll"));
  EXPECT_TRUE(paths::needs_admin_rights(root, "C:\\Windows"));
  EXPECT_FALSE(paths::needs_admin_rights(root, "C:\\"));
  EXPECT_FALSE(paths::needs_admin_rights(root, "D:\\Windows"));
  // Pins the size of the pattern list, so adding or removing a pattern means changing this number
  // too.
  EXPECT_EQ(paths::cache_folder_patterns().size(), 44u);
  // The profile lies on another drive than the system root, which separates the two kinds of
  // pattern: Windows\Temp is matched from C:, the user's Temp from D:\Perfiles\Ana.
  std::vector<std::string> profile = {"d:", "perfiles", "ana"};
  EXPECT_TRUE(paths::is_inside_cache_folder(root, profile, "C:\\Windows\\Temp\\a\\b"));
  // The match needs at least one component below the cache folder; a\b above shows that deeper
  // ones count as well.
  EXPECT_FALSE(paths::is_inside_cache_folder(root, profile, "C:\\Windows\\Temp"));
  // A user's patterns follow the profile wherever it lies, and only that profile.
  EXPECT_TRUE(paths::is_inside_cache_folder(root, profile,
                                            "D:\\Perfiles\\Ana\\AppData\\Local\\Temp\\x"));
  EXPECT_FALSE(paths::is_inside_cache_folder(root, profile,
                                             "C:\\Users\\Ana\\AppData\\Local\\Temp\\x"));
  // With no profile the user patterns are switched off; they do not fall back to C:\Users.
  EXPECT_FALSE(paths::is_inside_cache_folder(root, {},
                                             "C:\\Users\\Ana\\AppData\\Local\\Temp\\x"));
}

TEST(GlobMatch, StarAndDoubleStar) {
  using V = std::vector<std::string>;
  // Both sides come already split into components. The matcher does not fold case, as the "A"
  // against "a" row shows, so callers have to lower both sides first.
  struct G {
    V components;
    V pattern;
    bool match;
  };
  for (const auto& g : std::initializer_list<G>{
           {{"users", "ana", "x"}, {"users", "*", "x"}, true},
           {{"users", "x"}, {"users", "*", "x"}, false},
           {{"a", "d"}, {"a", "**", "d"}, true},
           {{"a", "b", "c", "d"}, {"a", "**", "d"}, true},
           {{"a", "b", "c"}, {"a", "**", "d"}, false},
           {{"a", "b"}, {"a"}, false},
           {{}, {"**"}, true},
           {{"A"}, {"a"}, false},
       }) {
    // "*" stands for exactly one component and "**" for none or more: against a, **, d the path a,
    // b, c, d matches with "**" taking b and c, and a, d matches with it taking nothing. The
    // pattern must use up the whole path, so "a" alone does not match a, b.
    EXPECT_EQ(paths::glob_match_components(g.components, g.pattern), g.match);
  }
}

}  // namespace
}  // namespace quib
