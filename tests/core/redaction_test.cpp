// The privacy filter of texts that leave the PC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account/redaction.h"
#include "core/redaction_cases.h"

namespace quib::account {
namespace {

// Passes the filter its own cases of quotes and blanks and then the shared path table, and
// compares each result with the exact expected text.
TEST(Redaction, QuotedNamesAndPathLikeWords) {
  // A closed quote becomes one mark; an opening quote without its pair drops the rest.
  std::vector<test::RedactionCase> cases = {
      {"", ""},
      {"   ", "   "},
      {"a  b ", "a  b "},
      {"antes «sin cierre", "antes "},
      {"«a» y «b»", "[archivo] y [archivo]"},
      {"«a «b» c»", "[archivo] c»"},
      {"solo » suelto", "solo » suelto"},
      {"C:\\x\\y ", "[ruta] "},
  };
  for (auto& c : test::path_redaction_cases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_personal_text(c.text), c.redacted);
  }
}

}  // namespace
}  // namespace quib::account
