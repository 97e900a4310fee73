// The facilities that keep the library known to Windows, through quib::os() only: the Windows
// Search crawl scope, moving a known folder, and starting a scheduled task at once. The search
// scope's rules and failures, and the scheduled task, are cases of the emulated PC (a rule saved
// changes the machine's index); asking the scope and moving a known folder (and back) run on
// both backends.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/search_scope_state.h"
#include "platform/emulated/state_json.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

// Runs the library's Windows-facing facilities through os(), checking both the answer a call
// returns and the state it leaves in the registry or in the search rules. A test first creates its
// machine, enters a COM apartment where it needs one, and only then calls the facility. Where a
// real Windows lacks a facility the test is skipped, while the emulated machine must have it. The
// emulated cases write a state document or a scheduled task into the PC's folder beforehand, and
// the calls answer from it.
constexpr const char* kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// FOLDERID_Screenshots.
constexpr const char* kScreenshotsId = "{B7BEDE81-DF94-4682-A7D8-57A52620B86F}";

TEST(SearchIndexConformance, TheSystemIndexAnswersWhetherAnAddressIsCovered) {
  test::TestMachine machine;
  test::ComScope com(platform::ComApartment::MultiThreaded);
  ASSERT_TRUE(com.entered());
  auto scope = os().search_index().open_crawl_scope();
  // The skip applies to the real backend alone. On the emulated PC a missing scope goes on to the
  // assertion below and fails the test.
  if (!test::kEmulatedMachine && !scope) {
    GTEST_SKIP() << "this Windows has no search index: " << scope.error().text();
  }
  ASSERT_TRUE(scope) << scope.error().text();
  // Only the success of the question is checked, because whether the profile is covered depends on
  // the rules this machine happens to have.
  auto profile = (*scope)->included("file:///" + *os().env().known_folder(platform::KnownFolder::Profile) + "\\");
  EXPECT_TRUE(profile) << profile.error().text();
  scope->reset();
}

TEST(ShellConformance, AMovedKnownFolderIsRecordedAndFoundThere) {
  test::TestMachine machine;
  auto& shell = os().shell();
  test::ComScope com(platform::ComApartment::SingleThreaded);
  ASSERT_TRUE(com.entered());
  // Read before the move, since afterwards a real Windows answers with the new place and the
  // folder could not be put back.
  const auto before = os().env().known_folder(platform::KnownFolder::Screenshots);
  const std::string target = machine.scratch() + "\\Capturas de pantalla";
  machine.mkdirs(target);
  auto moved = shell.set_known_folder_path(kScreenshotsId, target);
  if (!test::kEmulatedMachine && !moved) {
    GTEST_SKIP() << "this Windows cannot move a known folder: " << moved.error().text();
  }
  ASSERT_TRUE(moved) << moved.error().text();
  auto value = os().registry().value(platform::Hive::CurrentUser, kUserShellFolders, kScreenshotsId);
  ASSERT_TRUE(value);
  // The type matters as well as the text: an ExpandSz value may hold variables such as
  // %USERPROFILE%, and readers expand it. The target has none, so the text must equal it exactly.
  EXPECT_EQ(value->type, platform::RegType::ExpandSz);
  EXPECT_EQ(value->text, target);
  // Windows answers the new place when asked for the folder (the emulated PC keeps its known
  // folders in pc.json, which a move leaves alone).
  if (!test::kEmulatedMachine) {
    EXPECT_EQ(os().env().known_folder(platform::KnownFolder::Screenshots).value_or(""), target);
  }
  // The move changes the user's own setting, so the earlier path is put back. When no earlier path
  // was known there is nothing to restore.
  if (before) {
    EXPECT_TRUE(shell.set_known_folder_path(kScreenshotsId, *before));
  }
}

#if !defined(_WIN32)
namespace emulated = platform::emulated;

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";

TEST(SearchIndexConformance, TheScopeCoversAddressesBelowItsRulesAndKeepsNewRulesUntilSavedOnTheEmulatedPc) {
  test::TestPc pc;
  emulated::write_state_document(pc.dir(), emulated::kSearchScopeFile,
                                 {{"rules",
                                   {emulated::search_scope_rule("file:///C:\\Users\\", true, false, 1),
                                    emulated::search_scope_rule("file:///C:\\Users\\usuario\\AppData\\",
                                                                false, false, 1)}}});
  auto scope = os().search_index().open_crawl_scope();
  ASSERT_TRUE(scope);
  struct Case {
    const char* url;
    bool included;
  };
  // Pictures lies below the including rule only, so it is covered. AppData\Local lies below both
  // rules and the exclusion decides. The second address shows that case is ignored, and D:\Fotos
  // matches no rule, which counts as not covered.
  const Case cases[] = {
      {"file:///C:\\Users\\usuario\\Pictures\\", true},
      {"file:///c:\\USERS\\usuario\\", true},
      {"file:///C:\\Users\\usuario\\AppData\\Local\\", false},
      {"file:///D:\\Fotos\\", false},
  };
  for (const Case& c : cases) {
    auto included = (*scope)->included(c.url);
    ASSERT_TRUE(included) << c.url;
    EXPECT_EQ(*included, c.included) << c.url;
  }
  ASSERT_TRUE((*scope)->add_user_scope_rule("file:///D:\\Fotos\\", true, false, 1));
  // An added rule is pending: even the manager that took it answers from the saved rules until
  // save_all() succeeds.
  EXPECT_FALSE(*(*scope)->included("file:///D:\\Fotos\\"));
  ASSERT_TRUE((*scope)->save_all());
  EXPECT_TRUE(*(*scope)->included("file:///D:\\Fotos\\Imágenes\\"));
  // Saved for every later manager, too.
  auto later = os().search_index().open_crawl_scope();
  ASSERT_TRUE(later);
  EXPECT_TRUE(*(*later)->included("file:///D:\\Fotos\\"));
}

TEST(SearchIndexConformance, EachCallCanFailWithItsHresultAndMessageOnTheEmulatedPc) {
  test::TestPc pc;
  const char* calls[] = {"CoCreateInstance", "GetCatalog", "GetCrawlScopeManager",
                         "IncludedInCrawlScope", "AddUserScopeRule", "SaveAll"};
  for (const char* call : calls) {
    // Each round writes a document that makes one named call fail, so the steps below run until
    // they reach that call.
    emulated::write_state_document(
        pc.dir(), emulated::kSearchScopeFile,
        {{"failures", {{call, {{"hresult", 0x80070005}, {"message", "Acceso denegado."}}}}}});
    auto scope = os().search_index().open_crawl_scope();
    OsResult<void> outcome;
    // The steps run in the order a caller would use them, and the first failure becomes the
    // outcome. Whichever step fails, the HRESULT and the message must arrive unchanged.
    if (!scope) {
      outcome = fail(scope.error());
    } else if (auto included = (*scope)->included("file:///C:\\x\\"); !included) {
      outcome = fail(included.error());
    } else if (auto added = (*scope)->add_user_scope_rule("file:///C:\\x\\", true, false, 1); !added) {
      outcome = added;
    } else {
      outcome = (*scope)->save_all();
    }
    ASSERT_FALSE(outcome) << call;
    EXPECT_EQ(outcome.error().code, 0x80070005u) << call;
    EXPECT_EQ(outcome.error().message, "Acceso denegado.") << call;
  }
}

TEST(ShellConformance, MovingAKnownFolderRewritesItsUserShellFoldersValueOnTheEmulatedPc) {
  test::TestPc pc;
  constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  constexpr const char* kCaptures = "{EDC0FE71-98D8-4F4A-B920-C8DC133CB165}";
  ASSERT_TRUE(os().shell().set_known_folder_path(kCaptures, "D:\\Biblioteca\\Vídeos\\Grabaciones de pantalla"));
  auto value = os().registry().value(platform::Hive::CurrentUser, kKey, kCaptures);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, platform::RegType::ExpandSz);
  EXPECT_EQ(value->text, "D:\\Biblioteca\\Vídeos\\Grabaciones de pantalla");

  // The fault strikes the next move only. 0x80070005 is the HRESULT form of Win32 error 5, access
  // denied.
  pc.pc().faults().fail_next("SHSetKnownFolderPath", 1, 0x80070005);
  auto refused = os().shell().set_known_folder_path(kCaptures, "C:\\Otra");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 0x80070005u);
  // A refused move must leave the recorded path as the successful move wrote it, not half changed.
  EXPECT_EQ(os().registry().value(platform::Hive::CurrentUser, kKey, kCaptures)->text,
            "D:\\Biblioteca\\Vídeos\\Grabaciones de pantalla");
}

TEST(ToolConformance, SchtasksRunStartsAnExistingTaskOnlyOnTheEmulatedPc) {
  test::TestPc pc;
  emulated::set_scheduled_task(pc.dir(), "Quib - Mantenimiento", "<Task/>");
  struct Case {
    std::vector<std::string> args;
    std::uint32_t exit_code;
  };
  // Switches and task names are matched without case, and a leading backslash, the root task
  // folder, names the same task. An unknown task, a missing name and an extra argument each end
  // with exit code 1.
  const Case cases[] = {
      {{"/Run", "/TN", "Quib - Mantenimiento"}, 0},
      {{"/run", "/tn", "\\quib - mantenimiento"}, 0},
      {{"/Run", "/TN", "Quib - Disco conectado"}, 1},
      {{"/Run", "/TN"}, 1},
      {{"/Run", "/TN", "Quib - Mantenimiento", "/I"}, 1},
  };
  for (const Case& c : cases) {
    auto run = os().processes().run(kSchtasks, c.args, {});
    // A program that ran and reported failure is still a successful run, so the cases with exit
    // code 1 must pass here too.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, c.exit_code) << c.args.size();
  }
}

#endif

}  // namespace
}  // namespace quib
