// The catalogue is one table, and the prompt and the schema are built from it on each call, so
// that what the AI is offered and what build_proposal accepts cannot drift apart.
#include "core/assistant/proposals.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/text.h"
#include "core/json/json_out.h"
#include "core/organizer/folder_templates.h"

namespace quib::assistant {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Words = std::span<const std::string_view>;

// Shared by the entries whose periods are read as days: build_proposal compares the address of
// this array, so an entry given its own copy of these options would go to read_option instead. The
// prompt shows them as examples, and read_days also accepts any other number of days from 1 to
// 365.
constexpr ChangeOption kRetentionOptions[] = {
    {"1", "1 día"}, {"2", "2 días"}, {"7", "1 semana"}, {"30", "1 mes"}, {"nunca", "Nunca"},
};
// Each value here is also named in kOrderingSynonyms. Renaming one in a single place leaves its
// synonyms pointing at no option, and read_option then skips that group.
constexpr ChangeOption kOrderingOptions[] = {
    {"year", "por año"}, {"yearMonth", "por año y mes"}, {"none", "sin ordenar"},
};
// Offered in the prompt as examples, not as a closed list: read_folder_template never looks at
// them. The labels show 5 December 2026, the same day example_folder_name renders, so a new sample
// day means new labels.
constexpr ChangeOption kFolderOptions[] = {
    {"{mes} {mes_nombre}", "12 Diciembre, como viene"},
    {"{mes_nombre}", "Diciembre"},
    {"{mes}", "12"},
    {"{año}-{mes}", "2026-12"},
    {"Semana {semana}", "Semana 49, por semanas"},
    {"{trimestre}", "T4, por trimestres"},
    {"{dia} {mes_nombre}", "05 Diciembre, por días"},
    {"{tipo}", "JPG, por tipo de archivo"},
};
// The value has no accent while the label does. read_option compares both in lowercase, so "si"
// and "Sí" both give the value "si".
constexpr ChangeOption kYesNoOptions[] = {{"si", "Sí"}, {"no", "No"}};
constexpr ChangeOption kPhoneOptions[] = {
    {"iphone", "iPhone"}, {"android", "Android u otro"}, {"ninguno", "No uso el móvil"},
};

// The description of `carpetas` holds a double quote among the characters a folder name cannot
// have.
constexpr std::string_view kFolderDescription =
    "cómo se llaman las carpetas de dentro de cada año en Imágenes y Vídeos, y por tanto cómo se "
    "agrupan (por meses, semanas, trimestres, días o tipo de archivo). El valor es una plantilla: "
    "texto libre con piezas entre llaves que se pueden combinar: {año} (2026), {mes} (12), "
    "{mes_nombre} (Diciembre), {mes_corto} (Dic), {semana} (49, semana del año), {dia} (05), "
    "{dia_semana} (Sábado), {trimestre} (T4), {tipo} (JPG). Sin barras ni : * ? \" < > |. Usa "
    "este cambio cuando pida otro nombre o agrupar de otra forma; para pasar solo de «por año» a "
    "«por año y mes» usa fotos_y_videos";

// The key is the word the AI must send back and the key of the resulting proposal; the title is
// shown with it, and the description goes only into the prompt. A new entry with its own kind of
// options also needs a branch in synonyms_for, because any key not listed there is read as yes or
// no.
constexpr ChangeEntry kCatalogue[] = {
    {"descargas", "Descargas",
     "cuántos días se guarda lo de Descargas antes de eliminarlo (cualquier número de 1 a 365, o "
     "nunca)",
     kRetentionOptions},
    {"capturas", "Capturas de pantalla",
     "cuántos días se guardan las capturas y grabaciones de pantalla (cualquier número de 1 a "
     "365, o nunca)",
     kRetentionOptions},
    {"papelera_reciclaje", "Papelera de reciclaje",
     "cuántos días se guarda lo de la Papelera de reciclaje antes de vaciarla (de 1 a 365, o "
     "nunca)",
     kRetentionOptions},
    {"fotos_y_videos", "Fotos y vídeos",
     "cómo se ordenan a la vez las fotos y los vídeos (si no dice solo fotos o solo vídeos, usa "
     "este)",
     kOrderingOptions},
    {"fotos", "Fotos", "cómo se ordenan solo las fotos en Imágenes", kOrderingOptions},
    {"videos", "Vídeos", "cómo se ordenan solo los vídeos en Vídeos", kOrderingOptions},
    {"carpetas", "Carpetas de fotos y vídeos", kFolderDescription, kFolderOptions},
    {"copias_repetidas", "Copias repetidas",
     "si Quib quita las copias exactas repetidas de fotos y documentos", kYesNoOptions},
    {"restos", "Restos de programas",
     "si Quib quita lo que dejan los programas que ya se desinstalaron", kYesNoOptions},
    {"sistema", "Archivos del sistema",
     "si Quib vacía los archivos temporales de Windows y de los programas", kYesNoOptions},
    {"sin_uso", "Programas sin usar",
     "si Quib avisa de los programas que no se abren desde hace meses", kYesNoOptions},
    {"apartar_capturas", "Apartar las capturas",
     "si Quib aparta las capturas de pantalla en su carpeta o las deja con las demás fotos",
     kYesNoOptions},
    {"documentos_sueltos", "Documentos sueltos",
     "si Quib lleva a Documentos los PDF, Word o Excel sueltos de Descargas y del Escritorio",
     kYesNoOptions},
    {"programas_grandes", "Programas grandes",
     "el interruptor para el futuro: si Quib moverá solo los programas grandes cuando el disco de "
     "Windows se llene. NO es para moverlos ahora: para eso es «mover_programas»",
     kYesNoOptions},
    {"movil", "Fotos del móvil", "qué móvil usa el usuario para hacer fotos (Quib recoge sus fotos)",
     kPhoneOptions},
    {"avisos", "Avisos de Windows", "si Quib enseña avisos de Windows cuando algo necesita ayuda",
     kYesNoOptions},
};
// Adding or removing an entry stops the build until this count is updated as well.
static_assert(std::size(kCatalogue) == 16);

// The last field says whether the action needs a program name: it picks the wording in the prompt
// and sends the request through read_program. The description is both prompt text and the title of
// the proposal, so rewording it for the AI also changes what the proposal says.
constexpr ChangeAction kActions[] = {
    {"desinstalar_programa", "Desinstalar un programa", true},
    {"mover_programa", "Mover un programa a otro disco", true},
    {"limpiar_ahora", "Limpiar y ordenar ahora", false},
    {"copia_ahora", "Hacer la copia de seguridad ahora", false},
    {"mover_programas",
     "Mover AHORA a otro disco todos los programas grandes que se puedan (para liberar espacio "
     "del disco de Windows ya)",
     false},
};

// Allowed by the schema but in neither table, so build_proposal returns nothing for it. The
// opening of the prompt spells the same word out by hand, and the two must change together.
constexpr std::string_view kNoChange = "ninguno";

// Names «mover_programas» and "ninguno" literally, so renaming either key means editing this text
// too; the rest of the prompt follows the tables.
constexpr std::string_view kPromptOpening =
    "Convierte la petición del usuario en un cambio de Quib. Responde solo con JSON. Si hay "
    "conversación anterior, úsala para entender respuestas cortas: si antes se habló de las "
    "capturas y ahora dice «2 días», «hazlo» o «sí», es el cambio de las capturas con ese valor. "
    "Si la IA acaba de proponer algo («¿Muevo los programas grandes a D:?») y ahora dice «sí», "
    "«vale», «confirmar» o «hazlo», es ese cambio (mover los programas ahora es "
    "«mover_programas»). Basta con que se entienda qué quiere: no hace falta que use palabras "
    "concretas. Si no pide cambiar ninguna de estas cosas, usa \"cambio\": \"ninguno\".\n"
    "Cambios posibles:\n";

// The examples of the prompt: the user's phrase and the reply expected for it.
struct Example {
  std::string_view phrase;
  Request reply;
};

// Each reply uses a key of the tables above and, where it has a value, one that the matching
// reader accepts. Keep that true when editing, since the AI is shown these as the replies to
// imitate.
std::array<Example, 10> examples() {
  return {{
      {"borra las descargas a la semana", {"descargas", "7", ""}},
      {"borra las capturas cada 2 días", {"capturas", "2", ""}},
      {"ordena mis fotos y vídeos por meses", {"fotos_y_videos", "yearMonth", ""}},
      {"limpia ya", {"limpiar_ahora", "", ""}},
      {"mueve todos los programas que puedas a D", {"mover_programas", "", ""}},
      {"ordena las fotos por meses", {"fotos", "yearMonth", ""}},
      {"quiero que las carpetas de los meses se llamen solo Enero, Febrero\u2026",
       {"carpetas", "{mes_nombre}", ""}},
      {"organiza mis fotos por semanas", {"carpetas", "Semana {semana}", ""}},
      {"sepáralas por tipo de archivo", {"carpetas", "{tipo}", ""}},
      {"desinstala WinRAR", {"desinstalar_programa", "", "WinRAR"}},
  }};
}

// The ordered type keeps the fields as inserted, cambio, valor, programa. Plain nlohmann::json
// would sort them by name and put programa before valor.
std::string request_text(const Request& request) {
  OrderedJson out = OrderedJson::object();
  out["cambio"] = request.cambio;
  out["valor"] = request.valor;
  out["programa"] = request.programa;
  return json::write_compact(out);
}

// Words of the value readers.
constexpr std::string_view kNeverWords[] = {"no",     "nunca",     "never",
                                            "apaga", "desactiva", "desactivar"};
// Words are compared whole and exactly, which is why the spellings with and without accent are
// both listed. "diario" alone reads as one day.
constexpr std::string_view kDayWords[] = {"dia",    "día",    "dias",       "días",
                                          "diario", "diaria", "diariamente"};
constexpr std::string_view kWeekWords[] = {"semana", "semanas", "semanal", "semanalmente"};
// A month counts as 30 days, so "3 meses" becomes 90.
constexpr std::string_view kMonthWords[] = {"mes", "meses", "mensual", "mensualmente"};
// Without this list an unknown unit would simply be skipped, and "2 horas" would be read as a bare
// 2, that is, two days.
constexpr std::string_view kRefusedUnitWords[] = {"año",  "anio",  "años",   "anual",
                                                  "hora", "horas", "minuto", "minutos"};

struct NumberWord {
  std::string_view word;
  std::uint32_t value;
};
constexpr NumberWord kNumberWords[] = {
    {"un", 1},    {"una", 1},   {"uno", 1},    {"dos", 2},    {"tres", 3},
    {"cuatro", 4}, {"cinco", 5}, {"seis", 6},   {"siete", 7},  {"ocho", 8},
    {"nueve", 9}, {"diez", 10}, {"quince", 15}, {"veinte", 20},
};

// The value must be one of the option values of the entry, and the words must be lowercase because
// the text is lowered before the search.
struct SynonymGroup {
  std::string_view value;
  Words words;
};

constexpr std::string_view kMonthlyWords[] = {"mes", "meses", "mensual"};
constexpr std::string_view kYearlyWords[] = {"año", "anio", "años", "anual"};
constexpr std::string_view kUnsortedWords[] = {"sin", "nada", "no", "ninguno"};
// The order of the groups is the priority. "año y mes" has words of the first two groups, and
// yearMonth has to come before year for it to mean year and month.
constexpr SynonymGroup kOrderingSynonyms[] = {
    {"yearMonth", kMonthlyWords}, {"year", kYearlyWords}, {"none", kUnsortedWords}};

constexpr std::string_view kIphoneWords[] = {"iphone", "ios", "apple", "icloud"};
constexpr std::string_view kAndroidWords[] = {"android", "samsung", "xiaomi",
                                              "pixel",   "otro",    "onedrive"};
constexpr std::string_view kNoPhoneWords[] = {"ninguno", "no", "nada", "sin"};
constexpr SynonymGroup kPhoneSynonyms[] = {
    {"iphone", kIphoneWords}, {"android", kAndroidWords}, {"ninguno", kNoPhoneWords}};

constexpr std::string_view kNoWords[] = {"no",    "desactiva", "desactivar", "off",
                                         "false", "quita",     "apaga",      "nunca"};
constexpr std::string_view kYesWords[] = {"sí", "si", "activa", "activar", "on", "true", "enciende"};
// The no group comes first so that a negation wins: "no activar" holds a word of each group and
// gives "no".
constexpr SynonymGroup kYesNoSynonyms[] = {{"no", kNoWords}, {"si", kYesWords}};

bool is_one_of(std::string_view word, Words words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string lower_trimmed(std::string_view text) {
  return text::to_lower(text::trim_unicode_whitespace(text));
}

// A word of ASCII digits that fits 32 bits.
std::optional<std::uint32_t> digits_value(std::string_view word) {
  // An empty word would otherwise pass the loop untouched and count as the number 0.
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is at most 4294967295 before the next multiplication
    // by ten and the 64-bit sum cannot wrap, however long the word is. "4294967296" is refused
    // here.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> number_word_value(std::string_view word) {
  for (const NumberWord& number : kNumberWords) {
    if (number.word == word) return number.value;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> unit_days(std::string_view word) {
  if (is_one_of(word, kDayWords)) return 1;
  if (is_one_of(word, kWeekWords)) return 7;
  if (is_one_of(word, kMonthWords)) return 30;
  return std::nullopt;
}

// A retention in days from words such as "cada 2 semanas" or "quince días": the first number
// and the first unit count; a never word anywhere wins; hours, minutes and years are refused.
std::optional<Proposal> read_days(const ChangeEntry& entry, std::string_view valor) {
  const auto words = text::letter_or_number_words(lower_trimmed(valor));
  if (words.empty()) return std::nullopt;
  // Done before any number is read, so "nunca, ni en 7 días" gives "nunca" and not 7.
  if (std::any_of(words.begin(), words.end(),
                  [](const std::string& w) { return is_one_of(w, kNeverWords); })) {
    return Proposal{std::string(entry.key), "nunca", std::string(entry.title), "Nunca"};
  }
  std::optional<std::uint32_t> number;
  std::optional<std::uint32_t> unit;
  for (const auto& word : words) {
    // Tested on every word, even after a number and a unit were found, so a refused unit late in
    // the text still rejects the whole request.
    if (is_one_of(word, kRefusedUnitWords)) return std::nullopt;
    // Once a number is set, later ones are ignored: "2 o 3 días" gives 2. A word taken as the
    // number skips the unit lookup below.
    if (!number) {
      if (auto digits = digits_value(word)) {
        number = digits;
        continue;
      }
      if (auto spelled = number_word_value(word)) {
        number = spelled;
        continue;
      }
    }
    if (auto days = unit_days(word); days && !unit) unit = days;
  }
  // Text with neither a number nor a unit, such as "pronto", must stop here, because the defaults
  // below would turn it into one day.
  if (!number && !unit) return std::nullopt;
  // A missing part counts as 1: "semana" is 1 x 7 = 7, "10" is 10 x 1 = 10 and "2 semanas" is 2 x
  // 7 = 14. The product is 64-bit because in 32 bits 143165577 x 30 would wrap to 14 and pass the
  // range check.
  const std::uint64_t days = std::uint64_t{number.value_or(1)} * unit.value_or(1);
  // "0 días" and "13 meses" (390) are refused, while "12 meses" (360) passes. The limit also makes
  // the narrowing cast below lossless.
  if (days == 0 || days > 365) return std::nullopt;
  return Proposal{std::string(entry.key), std::to_string(days), std::string(entry.title),
                  format_days(static_cast<std::uint32_t>(days))};
}

// Yes or no is the fallback for every key not named here. The keys read as days or as a folder
// template do not get this far, since build_proposal sends them to other readers.
std::span<const SynonymGroup> synonyms_for(std::string_view key) {
  if (key == "fotos_y_videos" || key == "fotos" || key == "videos") return kOrderingSynonyms;
  if (key == "movil") return kPhoneSynonyms;
  return kYesNoSynonyms;
}

// An option by its value or label, else by the first synonym group that has one of the words.
std::optional<Proposal> read_option(const ChangeEntry& entry, std::string_view valor) {
  const std::string wanted = lower_trimmed(valor);
  auto proposal = [&](const ChangeOption& option) {
    return Proposal{std::string(entry.key), std::string(option.value), std::string(entry.title),
                    std::string(option.label)};
  };
  // The exact pass covers all options before any synonym is tried, so a full label such as "sin
  // ordenar" is settled without looking at its separate words.
  for (const ChangeOption& option : entry.options) {
    if (text::to_lower(option.value) == wanted || text::to_lower(option.label) == wanted) {
      return proposal(option);
    }
  }
  // Free wording is handled word by word: "desactiva los avisos" contains "desactiva", which
  // selects the "no" group and then the option with that value. An empty value has no words and
  // ends with no proposal.
  const auto words = text::letter_or_number_words(wanted);
  for (const SynonymGroup& group : synonyms_for(entry.key)) {
    const bool chosen = std::any_of(words.begin(), words.end(),
                                    [&](const std::string& w) { return is_one_of(w, group.words); });
    if (!chosen) continue;
    for (const ChangeOption& option : entry.options) {
      if (option.value == group.value) return proposal(option);
    }
  }
  return std::nullopt;
}

// A folder-name template from the user's words, shown by its example folder.
std::optional<Proposal> read_folder_template(const ChangeEntry& entry, std::string_view valor) {
  // The organizer decides what is a usable template, so combinations outside kFolderOptions are
  // possible; when it gives none, there is no proposal.
  auto folder_template = organizer::folder_template_from_words(valor);
  if (!folder_template) return std::nullopt;
  return Proposal{std::string(entry.key), *folder_template, std::string(entry.title),
                  example_folder_name(*folder_template)};
}

// The candidate whose name is the request, else the first whose name contains it.
std::optional<Proposal> read_program(const ChangeAction& action, std::string_view programa,
                                     std::span<const ProgramCandidate> candidates) {
  const std::string wanted = lower_trimmed(programa);
  // Counted in characters, not bytes, so one accented letter is still too short. An empty request
  // has to be refused because find would locate it in every name and choose the first candidate.
  if (text::char_count(wanted) < 2) return std::nullopt;
  auto proposal = [&](const ProgramCandidate& candidate) {
    // The value carries the key of the candidate, which identifies the program, and the name is
    // kept only as the text shown.
    return Proposal{std::string(action.key), candidate.key, std::string(action.description),
                    candidate.name};
  };
  // The whole list is searched for an equal name before any partial match. With "Editor Pro"
  // listed ahead of "Editor", asking for "editor" still gives the second one.
  for (const ProgramCandidate& candidate : candidates) {
    if (text::to_lower(candidate.name) == wanted) return proposal(candidate);
  }
  // When several names contain the text, the order of the candidates given by the caller decides.
  for (const ProgramCandidate& candidate : candidates) {
    if (text::to_lower(candidate.name).find(wanted) != std::string::npos) {
      return proposal(candidate);
    }
  }
  return std::nullopt;
}

// The deserializer below reads these by position, so the order here and the indexes there must
// change together.
constexpr std::string_view kRequestFields[] = {"cambio", "valor", "programa"};
// The same positional rule applies, and the names must also match the keys written by
// serialize_proposal for a saved proposal to be read back.
constexpr std::string_view kProposalFields[] = {"key", "value", "title", "after"};

}  // namespace

std::span<const ChangeEntry> change_catalogue() { return kCatalogue; }

std::span<const ChangeAction> change_actions() { return kActions; }

// Writes the opening, one line for each setting with its options, the actions and then the
// examples on a single line. An option appears as "7" (1 semana): the value to send back, then its
// meaning in brackets.
std::string change_request_prompt() {
  std::string prompt(kPromptOpening);
  for (const ChangeEntry& entry : kCatalogue) {
    std::string options;
    for (const ChangeOption& option : entry.options) {
      if (!options.empty()) options += ", ";
      options += fmt::format("\"{}\" ({})", option.value, option.label);
    }
    prompt += fmt::format("- \"{}\": {}. Valores: {}.\n", entry.key, entry.description, options);
  }
  // Two passes over the same table keep the actions that need a program name together, ahead of
  // those that take no value, whatever their order in kActions.
  for (const ChangeAction& action : kActions) {
    if (action.names_program) {
      prompt += fmt::format("- \"{}\": {}. Pon su nombre en \"programa\".\n", action.key,
                            action.description);
    }
  }
  for (const ChangeAction& action : kActions) {
    if (!action.names_program) {
      prompt += fmt::format("- \"{}\": {}. Sin valor.\n", action.key, action.description);
    }
  }
  prompt += "Ejemplos: ";
  bool first = true;
  for (const Example& example : examples()) {
    if (!first) prompt += "; ";
    first = false;
    prompt += fmt::format("«{}» \u2192 {}", example.phrase, request_text(example.reply));
  }
  prompt += ".";
  return prompt;
}

// Only cambio is limited to a list. valor stays a free string because the day and folder readers
// accept more than the listed options, and build_proposal checks it afterwards.
Json preference_change_schema() {
  Json keys = Json::array();
  for (const ChangeEntry& entry : kCatalogue) keys.push_back(entry.key);
  for (const ChangeAction& action : kActions) keys.push_back(action.key);
  keys.push_back(kNoChange);
  Json text_type = Json::object();
  text_type["type"] = "string";
  // A copy, so that the enum added next does not also restrict valor and programa.
  Json cambio = text_type;
  cambio["enum"] = std::move(keys);
  Json properties = Json::object();
  properties["cambio"] = std::move(cambio);
  properties["valor"] = text_type;
  properties["programa"] = text_type;
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // The AI must send all three fields, using empty strings for those that do not apply, although
  // deserialize_request accepts a reply without the last two.
  schema["required"] = Json::array({"cambio", "valor", "programa"});
  return schema;
}

// Despite the name, the key must match exactly, with no trimming or change of case. The result
// points into the static table, so it stays valid and nobody frees it; it is null for actions and
// for "ninguno".
const ChangeEntry* change_key_from_words(std::string_view key) {
  for (const ChangeEntry& entry : kCatalogue) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Settings are tried first, then actions, and the reader chosen has the last word: if it cannot
// read the value the result is empty. For example, capturas with "2 semanas" goes to read_days and
// gives the value "14" shown as "2 semanas".
std::optional<Proposal> build_proposal(const Request& request,
                                       std::span<const ProgramCandidate> candidates) {
  if (const ChangeEntry* entry = change_key_from_words(request.cambio)) {
    // The folder entry is picked by key before the options are considered, because read_option
    // would accept only its listed templates.
    if (entry->key == "carpetas") return read_folder_template(*entry, request.valor);
    // The three cleaning periods are the entries with the retention options.
    if (entry->options.data() == std::data(kRetentionOptions)) {
      return read_days(*entry, request.valor);
    }
    return read_option(*entry, request.valor);
  }
  for (const ChangeAction& action : kActions) {
    if (action.key != request.cambio) continue;
    if (action.names_program) return read_program(action, request.programa, candidates);
    // An action without a program has nothing to choose, so value and after are left empty and any
    // valor or programa in the request is ignored.
    return Proposal{std::string(action.key), "", std::string(action.description), ""};
  }
  return std::nullopt;
}

std::string example_folder_name(std::string_view folder_template) {
  using namespace std::chrono;
  // A day below 10 shows the leading zero of {dia}, and the extension of the sample name is what
  // {tipo} is rendered from.
  return organizer::render_folder_name(folder_template, year_month_day{year{2026} / December / 5},
                                       "foto.jpg");
}

// Only these exact counts get a name; others stay in days, so 45 gives "45 días" and 360 gives
// "360 días". The result is for display, and the proposal keeps the plain number as its value.
std::string format_days(std::uint32_t days) {
  switch (days) {
    case 1:
      return "1 día";
    case 7:
      return "1 semana";
    case 14:
      return "2 semanas";
    case 21:
      return "3 semanas";
    case 30:
      return "1 mes";
    case 60:
      return "2 meses";
    case 90:
      return "3 meses";
    case 180:
      return "6 meses";
    case 365:
      return "1 año";
    default:
      return fmt::format("{} días", days);
  }
}

json::Read<Request> deserialize_request(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Request", kRequestFields, 1));
  Request out;
  out.cambio = TRY(record.field(0, json::read_string));
  // A reply without valor or programa is read as if they were empty, while a missing cambio has no
  // default to fall back on.
  out.valor = TRY(record.field_or(1, json::read_string, std::string()));
  out.programa = TRY(record.field_or(2, json::read_string, std::string()));
  return out;
}

OrderedJson serialize_proposal(const Proposal& proposal) {
  OrderedJson out = OrderedJson::object();
  out["key"] = proposal.key;
  out["value"] = proposal.value;
  out["title"] = proposal.title;
  out["after"] = proposal.after;
  return out;
}

// All four fields are read without a default, unlike in a request, since serialize_proposal writes
// every one of them even when it is empty.
json::Read<Proposal> deserialize_proposal(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Proposal", kProposalFields));
  Proposal out;
  out.key = TRY(record.field(0, json::read_string));
  out.value = TRY(record.field(1, json::read_string));
  out.title = TRY(record.field(2, json::read_string));
  out.after = TRY(record.field(3, json::read_string));
  return out;
}

}  // namespace quib::assistant
