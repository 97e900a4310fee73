// The first-run wizard's records beside the cleanup rules: the folder structure under a root
// with what exists, the rule choices read from JSON, and applying them on a caller's
// transaction.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/wizard_rules_json.h"
#include "core/rules_test_support.h"

namespace quib::commands {
namespace {

using test::exec;

// Both tests run on the shared rules fixture, with pc_ holding the file tree and db_ the rules.
// The first goes from a root path through structure_folders to the exact JSON text, which pins the
// order of folders and of keys. The second reads choices one at a time from JSON, then seeds,
// applies and commits in a single transaction, as a choice can only change a rule that seeding has
// stored. Its last part starts from the state that commit left.
class WizardRulesTest : public test::RulesFixture {};

TEST_F(WizardRulesTest, StructureFoldersSayWhatIsAlreadyAFolder) {
  pc_.mkdirs("D:\\Fotos\\Imágenes\\Capturas de pantalla");
  // A plain file holds the name of a listed folder: its entry and those below it must still come
  // out as false.
  pc_.write("D:\\Fotos\\Vídeos", "un archivo con ese nombre");
  pc_.mkdirs("E:\\Docs");
  // A junction to a folder counts as an existing folder, so Documentos is expected as true.
  ASSERT_TRUE(os().files().create_junction("D:\\Fotos\\Documentos", "E:\\Docs"));
  // With or without the final backslash the root gives the same paths, with no doubled separator.
  for (const char* root : {"D:\\Fotos", "D:\\Fotos\\"}) {
    auto folders = wizard::structure_folders(root);
    auto json = structure_folders_json(folders);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(),
              R"([{"path":"D:\\Fotos\\Imágenes","exists":true},)"
              R"({"path":"D:\\Fotos\\Imágenes\\Capturas de pantalla","exists":true},)"
              R"({"path":"D:\\Fotos\\Imágenes\\Sin fecha","exists":false},)"
              R"({"path":"D:\\Fotos\\Vídeos","exists":false},)"
              R"({"path":"D:\\Fotos\\Vídeos\\Grabaciones de pantalla","exists":false},)"
              R"({"path":"D:\\Fotos\\Vídeos\\Películas","exists":false},)"
              R"({"path":"D:\\Fotos\\Vídeos\\Sin fecha","exists":false},)"
              R"({"path":"D:\\Fotos\\Álbumes","exists":false},)"
              R"({"path":"D:\\Fotos\\Descargas","exists":false},)"
              R"({"path":"D:\\Fotos\\Aplicaciones","exists":false},)"
              R"({"path":"D:\\Fotos\\Documentos","exists":true}])")
        << root;
  }
  // The byte 0xFF never occurs in UTF-8. One bad path fails the whole list, although the record
  // before it is good.
  const wizard::StructureFolder broken[] = {{"D:\\ok", false}, {"D:\\mal\xff", false}};
  EXPECT_EQ(structure_folders_json(broken).error(), "path contains invalid UTF-8 characters");
}

TEST_F(WizardRulesTest, RuleChoicesAreReadStrictlyAndAppliedInTheCallersTransaction) {
  struct Case {
    const char* text;
    std::optional<wizard::RuleChoice> choice;
  };
  // Objects may carry unknown keys, and arrays go by position: id, active, days. The id must be an
  // integer that fits 64 signed bits, so 2.0 is refused, and so is 9223372036854775808, one above
  // the maximum.
  const Case cases[] = {
      {R"({"id":2,"active":false,"days":7.5,"otra":1})", wizard::RuleChoice{2, false, 7.5}},
      {R"([3,true,2])", wizard::RuleChoice{3, true, 2}},
      {R"({"id":2.0,"active":false,"days":7})", std::nullopt},
      {R"({"id":9223372036854775808,"active":false,"days":7})", std::nullopt},
      {R"({"id":2,"days":7})", std::nullopt},
      {R"([3,true])", std::nullopt},
      {R"({"id":2,"active":"no","days":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = JsonDoc::parse(c.text);
    ASSERT_TRUE(doc);
    auto read = read_rule_choice(JsonIn(*doc));
    EXPECT_EQ(read.has_value(), c.choice.has_value()) << c.text;
    if (read && c.choice) {
      EXPECT_EQ(*read, *c.choice) << c.text;
    }
  }

  // Seeding first, then each choice; an unknown id is no failure.
  auto transaction = db::Transaction::begin(db_, db::TransactionKind::Immediate);
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(rules::seed_builtin_rules(db_));
  const std::int64_t downloads = rule_id("descargas");
  const wizard::RuleChoice choices[] = {{downloads, false, 3}, {999999, true, 1}};
  ASSERT_TRUE(wizard::apply_rule_choices(db_, choices));
  ASSERT_TRUE(transaction->commit());
  EXPECT_FALSE(rule(downloads).active);
  EXPECT_EQ(rule(downloads).filter.min_age_days, 3.0);

  // A failing choice is returned for the caller to roll back: nothing of the list stays.
  exec(db_,
       "CREATE TRIGGER sin_dias BEFORE UPDATE OF filtro ON reglas BEGIN SELECT RAISE(ABORT, 'no'); "
       "END");
  auto again = db::Transaction::begin(db_, db::TransactionKind::Immediate);
  ASSERT_TRUE(again);
  const wizard::RuleChoice back_on[] = {{downloads, true, 5}};
  EXPECT_FALSE(wizard::apply_rule_choices(db_, back_on));
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the caller
  // has to end it. Afterwards the rule is off, as committed before.
  again->rollback();
  EXPECT_FALSE(rule(downloads).active);
}

}  // namespace
}  // namespace quib::commands
