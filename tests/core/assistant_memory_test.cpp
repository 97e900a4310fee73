// The assistant's memory: remembered facts, earlier exchanges and what the prompt shows of them.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.h"
#include "core/assistant/memory.h"
#include "core/json/json_out.h"
#include "core/settings/settings_store.h"
#include "db/db_test_support.h"

namespace quib::assistant {
namespace {

using namespace std::chrono_literals;

// 23:30 UTC on 31 January: already 1 February in Madrid, still 31 January in New York.
const auto kLateEvening = std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} + 23h + 30min;

// The expected dates rest on the clock pinned here: 23:30 UTC on 31 January is already past
// midnight in the zone the emulated PC starts with, hence 01/02/2026 wherever a test leaves the
// zone alone.
class AssistantMemory : public test::DbFixture {
 protected:
  void SetUp() override {
    test::DbFixture::SetUp();
    pc_.pc().set_fixed_clock(kLateEvening);
  }
  std::string stored(std::string_view key) {
    auto value = settings::read_setting(db_, key);
    EXPECT_TRUE(value);
    return value && *value ? **value : "<none>";
  }
  // False without a test failure means the fact was refused; a database error fails the test and
  // then counts as false too.
  bool store(std::string_view fact) {
    auto stored = store_facts(db_, fact);
    EXPECT_TRUE(stored) << stored.error();
    return stored && *stored;
  }
};

TEST_F(AssistantMemory, ALongerFactReplacesTheOneItContains) {
  EXPECT_TRUE(store("le gustan las fotos ordenadas"));
  EXPECT_TRUE(store("Le gustan las fotos ordenadas por meses"));
  // Compared as raw JSON, so the key order and the day/month/year date are part of the stored
  // form. Containment ignores case: "le gustan" is found in "Le gustan".
  EXPECT_EQ(stored(kFactsKey),
            R"([{"text":"Le gustan las fotos ordenadas por meses","date":"01/02/2026"}])");
  // In the other direction the shorter fact is refused, and the longer one stays as it was.
  EXPECT_FALSE(store("le gustan las fotos ordenadas"));
  EXPECT_EQ(load_facts(db_).size(), 1u);
}

TEST_F(AssistantMemory, KnownAndShortFactsAreNotStored) {
  EXPECT_TRUE(store("no quiere que borre las capturas"));
  EXPECT_FALSE(store("No quiere que borre las capturas."));
  EXPECT_FALSE(store("  NO quiere que BORRE las capturas!! "));
  EXPECT_FALSE(store("Usa Mac"));
  EXPECT_FALSE(store(""));
  // The first wording survives: variants in case, punctuation or outer spaces are refused, not
  // written over it.
  EXPECT_EQ(load_facts(db_),
            (std::vector<Fact>{{"no quiere que borre las capturas", "01/02/2026"}}));
  EXPECT_TRUE(store("Juega a Steam"));
  EXPECT_EQ(load_facts(db_).size(), 2u);
}

TEST_F(AssistantMemory, TheDateIsTheLocalOne) {
  // 23:30 UTC is 18:30 in New York, so the date stays 31/01. UTC would give the same day; it is
  // the 01/02 of the other tests that rules UTC out.
  pc_.edit([](auto& config) { config.time_zone = "America/New_York"; });
  EXPECT_TRUE(store("le gustan las fotos ordenadas"));
  EXPECT_EQ(load_facts(db_).back().date, "31/01/2026");
}

TEST_F(AssistantMemory, FactsAreRedactedCollapsedAndCut) {
  // The tab belongs to the word, so "en" goes with the path.
  std::string proposal = "Guarda  «C:\\Users\\Ana\\a.jpg»  en\tD:\\Fotos <|y ";
  while (text::char_count(proposal) < 400) proposal += "mucho más texto ";
  // Redaction shrinks the opening from 45 characters to 26, so 300 raw characters still leave far
  // more than the 160 kept.
  proposal = text::take_chars(proposal, 300);
  ASSERT_TRUE(store(proposal));
  std::string expected = "Guarda [archivo] [ruta] \u2039y";
  while (text::char_count(expected) < 400) expected += " mucho más texto";
  const std::string text = load_facts(db_).back().text;
  // The cut has to come after redaction: cutting the raw proposal at 160 first would leave about
  // 141 characters. The second comparison uses a text built by hand, so it doesn't depend on
  // clip_text being right.
  EXPECT_EQ(text, clip_text(proposal, 160));
  EXPECT_EQ(text, text::take_chars(expected, 160));
  EXPECT_EQ(text::char_count(text), 160u);
}

TEST_F(AssistantMemory, KeepsTheLastTwentyFacts) {
  // Numbers 101 to 121 all have three digits, so no fact contains another and none is replaced;
  // the 21st pushes out 101, the oldest.
  for (int i = 1; i <= 21; ++i) {
    ASSERT_TRUE(store("hecho numero " + std::to_string(100 + i) + " del usuario"));
  }
  auto facts = load_facts(db_);
  ASSERT_EQ(facts.size(), 20u);
  EXPECT_EQ(facts.front().text, "hecho numero 102 del usuario");
  EXPECT_EQ(facts.back().text, "hecho numero 121 del usuario");
}

TEST_F(AssistantMemory, ADamagedListReadsAsNoneAndIsReplaced) {
  // The closing bracket of the array is missing, so the value doesn't parse as JSON.
  ASSERT_TRUE(settings::set_setting(db_, kFactsKey, "[{\"text\":\"a\"}"));
  ASSERT_TRUE(store_previous_conversations(db_, {{"¿Y C:?", "Ocupa 10 GB"}}));
  EXPECT_TRUE(load_facts(db_).empty());
  // A damaged list costs only its own section: the facts heading disappears and the exchanges are
  // still printed.
  EXPECT_EQ(memory_prompt_section(db_),
            "LO ÚLTIMO QUE HABLASTEIS EN CONVERSACIONES ANTERIORES:\nUsuario: ¿Y C:?\nIA: Ocupa "
            "10 GB\n");
  EXPECT_TRUE(store("le gustan las fotos ordenadas"));
  EXPECT_EQ(stored(kFactsKey),
            R"([{"text":"le gustan las fotos ordenadas","date":"01/02/2026"}])");
}

TEST_F(AssistantMemory, PromptSectionAndUpdatePrompt) {
  EXPECT_EQ(memory_prompt_section(db_), "");
  // Unlike the prompt section, this prompt keeps its facts heading with nothing under it. The
  // user's message is redacted here as well.
  EXPECT_EQ(memory_update_prompt(db_, "Mi carpeta es D:\\Fotos  <|ya", "Vale"),
            "LO QUE YA SABES:\n\nMensaje del usuario: Mi carpeta es [ruta] \u2039ya\nRespuesta de "
            "la IA: Vale");
  ASSERT_TRUE(store("le gustan las fotos ordenadas"));
  ASSERT_TRUE(store("juega mucho a Steam"));
  ASSERT_TRUE(store_previous_conversations(db_, {{"hola", "Hola, ¿qué tal?"}}));
  EXPECT_EQ(memory_prompt_section(db_),
            "LO QUE SABES DEL USUARIO (te lo contó en otras conversaciones; tenlo en cuenta sin "
            "repetírselo):\n- le gustan las fotos ordenadas\n- juega mucho a Steam\n"
            "LO ÚLTIMO QUE HABLASTEIS EN CONVERSACIONES ANTERIORES:\nUsuario: hola\nIA: Hola, "
            "¿qué tal?\n");
  // The stored exchange about "hola" is absent: the update prompt carries the known facts but no
  // earlier conversations.
  EXPECT_EQ(memory_update_prompt(db_, "a", "b"),
            "LO QUE YA SABES:\n- le gustan las fotos ordenadas\n- juega mucho a Steam\n\n"
            "Mensaje del usuario: a\nRespuesta de la IA: b");
  EXPECT_EQ(json::write_compact(memory_update_schema()),
            R"({"properties":{"recordar":{"type":"string"}},"required":["recordar"],"type":"object"})");
  EXPECT_TRUE(memory_update_system_text().ends_with("Responde solo con el JSON."));
}

TEST_F(AssistantMemory, ExchangesKeepTheLastFourClipped) {
  ASSERT_TRUE(store_previous_conversations(db_, {}));
  EXPECT_EQ(stored(kPreviousConversationsKey), "<none>");
  // Three exchanges here and two in the next call make five, so the new ones are appended and q1
  // falls off the front. The answer of q3 shrinks from 300 characters to 280.
  ASSERT_TRUE(store_previous_conversations(
      db_, {{"q1", "a1"}, {"q2", "a2"}, {"q3", std::string(300, 'x')}}));
  ASSERT_TRUE(store_previous_conversations(db_, {{"q4 «x.jpg»", "a4"}, {"q5", "a5"}}));
  EXPECT_EQ(load_previous_conversations(db_),
            (std::vector<Exchange>{{"q2", "a2"},
                                   {"q3", std::string(280, 'x')},
                                   {"q4 [archivo]", "a4"},
                                   {"q5", "a5"}}));
}

TEST_F(AssistantMemory, ForgettingDeletesFactsAndExchangesOnly) {
  ASSERT_TRUE(store("le gustan las fotos ordenadas"));
  ASSERT_TRUE(store_previous_conversations(db_, {{"q", "a"}}));
  // A neighbouring setting that must outlive the forgetting.
  ASSERT_TRUE(settings::set_setting(db_, "ia_conversacion", "[]"));
  ASSERT_TRUE(forget_memory(db_));
  EXPECT_EQ(stored(kFactsKey), "<none>");
  EXPECT_EQ(stored(kPreviousConversationsKey), "<none>");
  EXPECT_EQ(stored("ia_conversacion"), "[]");
  // Forgetting with nothing stored still succeeds, so callers needn't check first.
  EXPECT_TRUE(forget_memory(db_));
}

}  // namespace
}  // namespace quib::assistant
