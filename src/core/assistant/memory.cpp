// Each list is read whole and written whole; an unreadable value counts as an empty list, so the
// next successful store replaces it.
#include "core/assistant/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/account/redaction.h"
#include "core/assistant/phrases.h"
#include "core/json/json_out.h"
#include "core/settings/settings_store.h"
#include "db/local_time.h"

namespace quib::assistant {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Keeps two short lists in the settings, facts about the user and exchanges from earlier
// conversations, and turns them into prompt text. New text goes through clip_text before it is
// stored, so the prompt code can print stored entries as they are. Both lists grow at the end and
// are cut at the front, which makes the oldest entries the first to go. The limits below count
// characters, not bytes.
constexpr std::size_t kFactChars = 160;
constexpr std::size_t kMinFactKeyChars = 8;
constexpr std::size_t kMaxFacts = 20;
constexpr std::size_t kExchangeQuestionChars = 200;
constexpr std::size_t kExchangeAnswerChars = 280;
constexpr std::size_t kMaxExchanges = 4;
constexpr std::size_t kUpdateQuestionChars = 600;
constexpr std::size_t kUpdateAnswerChars = 400;

constexpr std::string_view kFactsHeading =
    "LO QUE SABES DEL USUARIO (te lo contó en otras conversaciones; tenlo en cuenta sin "
    "repetírselo):";
constexpr std::string_view kExchangesHeading =
    "LO ÚLTIMO QUE HABLASTEIS EN CONVERSACIONES ANTERIORES:";
// kMemoryUpdateSystemText refers to this heading by its words, so a change to one needs the same
// change in the other.
constexpr std::string_view kKnownHeading = "LO QUE YA SABES:";

constexpr std::string_view kMemoryUpdateSystemText =
    "Eres la memoria de la IA de Quib, la app que ordena y cuida el almacenamiento del PC. Lee el "
    "mensaje del usuario (y la respuesta que le dio la IA) y decide si cuenta algo duradero sobre "
    "él que convenga recordar en otras conversaciones: sus gustos, lo que no quiere que Quib "
    "haga, cómo usa el PC (programas, juegos, trabajo, estudios), sus dispositivos o algo que ya "
    "se comprobó que no se puede hacer en su PC. Si lo hay, escríbelo en «recordar» como una "
    "frase corta en tercera persona, en español y sin rutas ni nombres de archivos, por ejemplo "
    "«No quiere que Quib borre las capturas de pantalla» o «Microsoft 365 no se puede mover a "
    "otro disco». Un deseo para siempre se recuerda aunque venga como petición («no quiero que "
    "borres nunca mis capturas», «prefiero las fotos por meses»). Si es una pregunta, una "
    "petición de una sola vez («limpia ahora», «¿cuánto ocupa?») o algo que ya está en LO QUE YA "
    "SABES, deja «recordar» vacío. Responde solo con el JSON.";

// The position of each name is the number passed to record.field in the matching deserializer, so
// reordering these arrays would swap the values.
constexpr std::string_view kFactFields[] = {"text", "date"};
constexpr std::string_view kExchangeFields[] = {"question", "answer"};

// A stored list of records; anything that does not read is an empty list.
template <class T>
std::vector<T> load_list(db::Database& db, std::string_view key, json::Reader<T> reader) {
  auto stored = settings::read_setting_in_assistant_memory(db, key);
  // A database error, a missing row and a damaged value all give an empty list. The loaders
  // therefore cannot report a failure, and a prompt is simply built without that part of the
  // memory.
  if (!stored || !*stored) return {};
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return {};
  auto list = json::read_list(json::JsonIn(*doc), reader);
  if (!list) return {};
  return std::move(*list);
}

template <class T>
Result<void, std::string> save_list(db::Database& db, std::string_view key,
                                    const std::vector<T>& list,
                                    OrderedJson (*writer)(const T&)) {
  OrderedJson out = OrderedJson::array();
  for (const T& item : list) out.push_back(writer(item));
  return settings::set_setting_or_message(db, key, json::write_compact(out));
}

// Today's local date as dd/mm/yyyy.
std::string today_text() {
  // Flooring the local time to whole days gives the calendar date; the zero padding writes day 5
  // as 05.
  const auto day = std::chrono::floor<std::chrono::days>(db::local_now());
  const std::chrono::year_month_day date{day};
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
}

}  // namespace

OrderedJson serialize_fact(const Fact& fact) {
  OrderedJson out = OrderedJson::object();
  out["text"] = fact.text;
  out["date"] = fact.date;
  return out;
}

json::Read<Fact> deserialize_fact(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Fact", kFactFields));
  Fact out;
  out.text = TRY(record.field(0, json::read_string));
  out.date = TRY(record.field(1, json::read_string));
  return out;
}

OrderedJson serialize_exchange(const Exchange& exchange) {
  OrderedJson out = OrderedJson::object();
  out["question"] = exchange.question;
  out["answer"] = exchange.answer;
  return out;
}

json::Read<Exchange> deserialize_exchange(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Exchange", kExchangeFields));
  Exchange out;
  out.question = TRY(record.field(0, json::read_string));
  out.answer = TRY(record.field(1, json::read_string));
  return out;
}

std::string clip_text(std::string_view text, std::size_t max_chars) {
  std::string joined;
  // Redaction sees the full text before it is shortened. Splitting and rejoining turns each run of
  // white space, line breaks included, into one space, so an entry stays on its single line in the
  // prompt: "a\n\n b" becomes "a b".
  for (const auto& word : text::split_unicode_whitespace(account::redact_personal_text(text))) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  // The cut comes last, so max_chars holds for the final text even if defusing the markers changes
  // its length.
  return text::take_chars(text::defuse_chat_markers(joined), max_chars);
}

std::vector<Fact> load_facts(db::Database& db) {
  return load_list<Fact>(db, kFactsKey, deserialize_fact);
}

Result<bool, std::string> store_facts(db::Database& db, std::string_view proposal) {
  std::string fact = clip_text(proposal, kFactChars);
  // The key is made from the clipped fact, so the comparison works on what would really be stored.
  const std::string key = normalize_for_match(fact);
  // False means there was nothing new to store, not an error. A very short key would also turn up
  // inside many unrelated facts and count as known.
  if (text::char_count(key) < kMinFactKeyChars) return false;
  std::vector<Fact> facts = load_facts(db);
  std::vector<std::string> known;
  known.reserve(facts.size());
  for (const Fact& stored : facts) known.push_back(normalize_for_match(stored.text));
  for (const auto& stored : known) {
    // The new fact says nothing more than a stored one: the key "prefiere las fotos" is refused
    // when "prefiere las fotos por meses" is stored. In the opposite order, the loop below drops
    // the shorter fact and the longer one takes its place.
    if (stored.find(key) != std::string::npos) return false;
  }
  // A stored fact that the new one contains is said again, and better, by the new one.
  std::vector<Fact> kept;
  // known[i] belongs to facts[i]. The keys were copied beforehand, so moving facts out does not
  // disturb the comparison.
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (key.find(known[i]) == std::string::npos) kept.push_back(std::move(facts[i]));
  }
  kept.push_back(Fact{std::move(fact), today_text()});
  // Runs after the new fact is added, so 20 kept facts plus one lose the oldest and the new one
  // stays. The size test keeps end() - kMaxFacts inside the list.
  if (kept.size() > kMaxFacts) kept.erase(kept.begin(), kept.end() - kMaxFacts);
  TRY(save_list(db, kFactsKey, kept, serialize_fact));
  return true;
}

std::vector<Exchange> load_previous_conversations(db::Database& db) {
  return load_list<Exchange>(db, kPreviousConversationsKey, deserialize_exchange);
}

Result<void, std::string> store_previous_conversations(db::Database& db,
                                                       const std::vector<Exchange>& exchanges) {
  // Returning here leaves the stored list untouched; going on would rewrite it for no gain.
  if (exchanges.empty()) return {};
  // This read and the write below have no transaction of their own; start_new_conversation calls
  // this function inside its immediate one.
  std::vector<Exchange> list = load_previous_conversations(db);
  for (const Exchange& exchange : exchanges) {
    // Only the new exchanges are clipped, as the stored ones went through this when they were
    // added.
    list.push_back(Exchange{clip_text(exchange.question, kExchangeQuestionChars),
                            clip_text(exchange.answer, kExchangeAnswerChars)});
  }
  // With 4 stored exchanges and 3 handed over, the list reaches 7 and its first 3 are dropped.
  if (list.size() > kMaxExchanges) list.erase(list.begin(), list.end() - kMaxExchanges);
  return save_list(db, kPreviousConversationsKey, list, serialize_exchange);
}

Result<void, std::string> forget_memory(db::Database& db) {
  auto forget = [&]() -> db::SqlResult<void> {
    // One statement removes both lists, so they go together or not at all. The running
    // conversation has its own key and stays, which is why the hand-over looks for the forget
    // answer in its turns.
    auto stmt = TRY(db.prepare("DELETE FROM ajustes WHERE clave IN (?1, ?2)"));
    TRY(stmt.bind(1, kFactsKey));
    TRY(stmt.bind(2, kPreviousConversationsKey));
    return stmt.run();
  };
  if (auto done = forget(); !done) return fail(done.error().text());
  return {};
}

std::string memory_prompt_section(db::Database& db) {
  std::string section;
  // A heading is written only when its list has entries, so an empty memory adds nothing to the
  // prompt. The date of a fact is stored but not printed.
  if (auto facts = load_facts(db); !facts.empty()) {
    section += fmt::format("{}\n", kFactsHeading);
    for (const Fact& fact : facts) section += fmt::format("- {}\n", fact.text);
  }
  if (auto exchanges = load_previous_conversations(db); !exchanges.empty()) {
    section += fmt::format("{}\n", kExchangesHeading);
    for (const Exchange& exchange : exchanges) {
      section += fmt::format("Usuario: {}\nIA: {}\n", exchange.question, exchange.answer);
    }
  }
  return section;
}

std::string memory_update_prompt(db::Database& db, std::string_view question,
                                 std::string_view answer) {
  // Unlike the headings in memory_prompt_section, this one is written even without facts, because
  // the system text tells the model to compare against it.
  std::string prompt = fmt::format("{}\n", kKnownHeading);
  for (const Fact& fact : load_facts(db)) prompt += fmt::format("- {}\n", fact.text);
  // The message and the answer are raw here, so they are redacted and shortened on their way into
  // the prompt; the facts above were clipped when stored.
  prompt += fmt::format("\nMensaje del usuario: {}\nRespuesta de la IA: {}",
                        clip_text(question, kUpdateQuestionChars),
                        clip_text(answer, kUpdateAnswerChars));
  return prompt;
}

nlohmann::json memory_update_schema() {
  nlohmann::json text_type = nlohmann::json::object();
  text_type["type"] = "string";
  nlohmann::json properties = nlohmann::json::object();
  // The system text names this same key, and the schema requires it, so "nothing to remember" is
  // an empty string and not a missing member.
  properties["recordar"] = std::move(text_type);
  nlohmann::json schema = nlohmann::json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = nlohmann::json::array({"recordar"});
  return schema;
}

std::string_view memory_update_system_text() { return kMemoryUpdateSystemText; }

}  // namespace quib::assistant
