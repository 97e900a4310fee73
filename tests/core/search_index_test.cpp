// The library folders in the Windows Search index: which folders qualify for a crawl scope
// address, how many rules are added and saved, and the failure text, on the organizer's small PC
// with the emulated index in state/search_scope.json.
#include "core/organizer/search_index.h"

#include <gtest/gtest.h>

#include "core/organizer_test_support.h"
#include "platform/emulated/search_scope_state.h"
#include "platform/emulated/state_json.h"

namespace quib::organizer {
namespace {

namespace emulated = platform::emulated;

class SearchIndexTest : public test::OrganizerFixture {
 protected:
  nlohmann::json scope() { return emulated::read_state_document(pc_.dir(), emulated::kSearchScopeFile); }
  void set_scope(const nlohmann::json& doc) {
    emulated::write_state_document(pc_.dir(), emulated::kSearchScopeFile, doc);
  }
  std::vector<std::string> saved_urls() {
    std::vector<std::string> out;
    for (const auto& rule : scope().value("rules", nlohmann::json::array())) out.push_back(rule["url"]);
    return out;
  }
};

TEST_F(SearchIndexTest, OnlyExistingPlainFoldersOutsideTheSystemQualify) {
  pc_.mkdirs("C:\\Imágenes");
  pc_.mkdirs("C:\\Windows\\Temp\\Imágenes");
  pc_.mkdirs("D:\\Fotos\\Imágenes");
  pc_.mkdirs("D:\\Datos\\Imágenes");
  pc_.mkdirs("D:\\Otra");
  ASSERT_TRUE(os().files().create_junction("D:\\Fotos\\Vídeos", "D:\\Otra"));
  os().env().set_variable("ProgramData", "D:\\Datos\\");
  struct Case {
    const char* folder;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"C:\\Imágenes", "file:///C:\\Imágenes\\"},
      {"D:\\Fotos\\Imágenes", "file:///D:\\Fotos\\Imágenes\\"},
      {"D:\\Fotos\\Imágenes\\\\", "file:///D:\\Fotos\\Imágenes\\"},
      {"d:\\fotos\\imágenes", "file:///d:\\fotos\\imágenes\\"},
      {"C:\\", "file:///C:\\"},
      {"C:\\Windows\\Temp\\Imágenes", std::nullopt},
      {"c:\\windows", std::nullopt},
      {"D:\\Datos\\Imágenes", std::nullopt},
      {"D:\\Datos", std::nullopt},
      {"D:\\Fotos\\Vídeos", std::nullopt},
      {"D:\\Fotos\\Nada", std::nullopt},
      {"D:\\Fotos\\..\\Fotos\\Imágenes", std::nullopt},
      {"D:\\Fotos\\.\\Imágenes", std::nullopt},
      {"\\\\?\\D:\\Fotos\\Imágenes", std::nullopt},
      {"\\\\servidor\\fotos", std::nullopt},
      {"Fotos\\Imágenes", std::nullopt},
      {"D:Fotos", std::nullopt},
      {"D:\\Fotos\\\xFF", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(crawl_scope_url(c.folder), c.url) << c.folder;
  EXPECT_EQ(library_media_folders("D:\\Fotos"),
            (std::vector<std::string>{"D:\\Fotos\\Imágenes", "D:\\Fotos\\Vídeos"}));
}

TEST_F(SearchIndexTest, RulesAreAddedForWhatTheScopeDoesNotCoverAndSavedOnce) {
  pc_.mkdirs("D:\\Biblioteca\\Imágenes");
  pc_.mkdirs("D:\\Biblioteca\\Vídeos");
  const std::vector<std::string> folders = library_media_folders(test::kOrganizerRoot);
  // One covered already (a saved rule above it, any letter case): one added.
  set_scope({{"rules", {emulated::search_scope_rule("file:///d:\\biblioteca\\imágenes\\", true, false, 1)}}});
  auto one = add_to_search_index(folders);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, 1u);
  EXPECT_EQ(scope()["rules"][1].dump(),
            R"({"followFlags":1,"include":true,"overrideChildren":false,"url":"file:///D:\\Biblioteca\\Vídeos\\"})");
  // Both covered: nothing added, nothing saved.
  const auto before = scope();
  auto none = add_to_search_index(folders);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(scope(), before);
  // An exclusion below an inclusion leaves the folder out again.
  set_scope({{"rules",
              {emulated::search_scope_rule("file:///D:\\", true, false, 1),
               emulated::search_scope_rule("file:///D:\\Biblioteca\\", false, false, 1)}}});
  auto two = add_to_search_index(folders);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, 2u);
  EXPECT_EQ(saved_urls(), (std::vector<std::string>{"file:///D:\\", "file:///D:\\Biblioteca\\",
                                                    "file:///D:\\Biblioteca\\Imágenes\\",
                                                    "file:///D:\\Biblioteca\\Vídeos\\"}));
}

TEST_F(SearchIndexTest, NoQualifyingFolderTouchesNoComAtAll) {
  // A failure at the first COM call would show if COM were asked.
  set_scope({{"failures", {{"CoCreateInstance", {{"hresult", 0x80040154}}}}}});
  const std::vector<std::string> folders = library_media_folders("C:\\Windows\\Temp");
  pc_.mkdirs("C:\\Windows\\Temp\\Imágenes");
  auto none = add_to_search_index(folders);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
}

TEST_F(SearchIndexTest, AFailingCallEndsItWithItsHresultAndSavesNothing) {
  pc_.mkdirs("D:\\Biblioteca\\Imágenes");
  pc_.mkdirs("D:\\Biblioteca\\Vídeos");
  const std::vector<std::string> folders = library_media_folders(test::kOrganizerRoot);
  struct Case {
    const char* call;
    std::string text;
  };
  const Case cases[] = {
      {"CoCreateInstance", "No se pudieron añadir tus fotos y vídeos al índice de Windows: Clase no registrada (0x80040154)"},
      {"GetCatalog", "No se pudieron añadir tus fotos y vídeos al índice de Windows: Clase no registrada (0x80040154)"},
      {"IncludedInCrawlScope", "No se pudieron añadir tus fotos y vídeos al índice de Windows: Clase no registrada (0x80040154)"},
      {"SaveAll", "No se pudieron añadir tus fotos y vídeos al índice de Windows: Clase no registrada (0x80040154)"},
  };
  for (const Case& c : cases) {
    set_scope({{"failures", {{c.call, {{"hresult", 0x80040154}, {"message", "Clase no registrada"}}}}}});
    auto failed = add_to_search_index(folders);
    ASSERT_FALSE(failed) << c.call;
    EXPECT_EQ(failed.error(), c.text) << c.call;
    EXPECT_TRUE(saved_urls().empty()) << c.call;
  }
  // Adding a rule is refused: nothing is saved.
  set_scope({{"failures", {{"AddUserScopeRule", {{"hresult", 0x80070005}}}}}});
  auto refused = add_to_search_index(folders);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with("(0x80070005)")) << refused.error();
  EXPECT_TRUE(saved_urls().empty());
}

}  // namespace
}  // namespace quib::organizer
