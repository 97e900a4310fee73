// The folder-name templates of the month folders.
#include "core/organizer/folder_templates.h"

#include <array>
#include <fmt/format.h>

#include "base/text.h"
#include "base/win_path.h"
#include "core/paths/guard.h"

namespace quib::organizer {
namespace {

// Reads, checks, renders and recognises folder names written as literals mixed with placeholders
// in braces. parse_folder_template turns the text into a list of pieces, and the other steps work
// on that list: validation joins it back into normalised text, rendering writes the pieces one
// after another, and matching tries them against an existing name. Rendering and matching must
// agree on the form of each placeholder, so a change in render_piece needs its counterpart in
// candidates. The tables are constant, and no call depends on an earlier one.
struct PlaceholderName {
  std::string_view name;
  Placeholder placeholder;
};
// Names are lower case because the parser lowers what it reads before comparing.
constexpr std::array<PlaceholderName, 9> kPlaceholders = {{
    {"año", Placeholder::ano},
    {"mes", Placeholder::mes},
    {"mes_nombre", Placeholder::mes_nombre},
    {"mes_corto", Placeholder::mes_corto},
    {"dia", Placeholder::dia},
    {"dia_semana", Placeholder::dia_semana},
    {"trimestre", Placeholder::trimestre},
    {"semana", Placeholder::semana},
    {"tipo", Placeholder::tipo},
}};

constexpr std::array<std::string_view, 12> kMonthNames = {
    "Enero", "Febrero", "Marzo",      "Abril",   "Mayo",      "Junio",
    "Julio", "Agosto",  "Septiembre", "Octubre", "Noviembre", "Diciembre"};
constexpr std::array<std::string_view, 12> kShortMonthNames = {
    "Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"};
// Monday comes first, to fit iso_encoding, which counts Monday as 1 and Sunday as 7.
constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado", "Domingo"};

constexpr std::size_t kMaxTemplateChars = 60;
// Kept within five ASCII letters or digits, so a folder named with it still matches {tipo}.
constexpr std::string_view kKindWordOther = "OTRO";

struct WordsRow {
  std::vector<std::string_view> words;
  std::string_view template_text;
};

// Rows are tried from the top and the first word found anywhere in the text wins, so their order
// matters: "día de la semana" gives "Semana {semana}", not the day template. Words must be lower
// case; "extensi" is a stem that covers "extensión" and "extensiones".
const std::vector<WordsRow>& words_table() {
  static const std::vector<WordsRow> table = {
      {{"defecto", "normal", "como antes", "de siempre", "original"}, "{mes} {mes_nombre}"},
      {{"semana"}, "Semana {semana}"},
      {{"trimestre"}, "{trimestre}"},
      {{"tipo", "formato", "extensi"}, "{tipo}"},
      {{"día", "dia"}, "{dia} {mes_nombre}"},
      {{"número", "numero", "números", "numeros", "cifra"}, "{mes}"},
      {{"nombre", "solo el mes", "sólo el mes", "letra"}, "{mes_nombre}"},
  };
  return table;
}

std::string_view placeholder_name(Placeholder placeholder) {
  for (const auto& entry : kPlaceholders) {
    if (entry.placeholder == placeholder) return entry.name;
  }
  return "";
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a code point is one Windows refuses in a file name.
bool forbidden_in_name(std::string_view literal) {
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // Unsigned, because with a signed char every byte of an accented letter would be negative and
    // pass for a control character.
    const auto c = static_cast<unsigned char>(literal[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < literal.size()) {
      const auto next = static_cast<unsigned char>(literal[i + 1]);
      // U+0085 is C2 85 and is refused; "¡" is C2 A1 and passes.
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The day of the year, 1 for 1 January.
unsigned day_of_year(LocalDate date) {
  using namespace std::chrono;
  const sys_days first = sys_days(date.year() / January / 1);
  return static_cast<unsigned>((sys_days(date) - first).count()) + 1;
}

// The date must be valid, since month - 1 indexes tables of twelve names. `kind` is used by {tipo}
// alone.
std::string render_piece(const TemplatePiece& piece, LocalDate date, std::string_view kind) {
  if (const auto* literal = std::get_if<TemplateLiteral>(&piece)) return literal->text;
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day = static_cast<unsigned>(date.day());
  switch (std::get<Placeholder>(piece)) {
    case Placeholder::ano: return fmt::format("{}", static_cast<int>(date.year()));
    case Placeholder::mes: return fmt::format("{:02}", month);
    case Placeholder::mes_nombre: return std::string(kMonthNames[month - 1]);
    case Placeholder::mes_corto: return std::string(kShortMonthNames[month - 1]);
    case Placeholder::dia: return fmt::format("{:02}", day);
    case Placeholder::dia_semana: {
      const std::chrono::weekday weekday{std::chrono::sys_days(date)};
      return std::string(kWeekdayNames[weekday.iso_encoding() - 1]);
    }
    // May gives (5 - 1) / 3 + 1 = 2, so "T2".
    case Placeholder::trimestre: return fmt::format("T{}", (month - 1) / 3 + 1);
    // Weeks are blocks of seven days from 1 January, not ISO weeks: 7 January is in 01, 8 January
    // in 02, and 31 December falls in 53.
    case Placeholder::semana: return fmt::format("{:02}", (day_of_year(date) - 1) / 7 + 1);
    case Placeholder::tipo: return std::string(kind);
  }
  return "";
}

std::string trim(std::string_view text) { return text::trim_unicode_whitespace(text); }

// The candidates a placeholder may take at the start of `rest`, as lengths in bytes.
std::vector<std::size_t> candidates(Placeholder placeholder, std::string_view rest) {
  // `rest` must already be in lower case: the names are lowered before comparing and the quarter
  // is looked for as "t".
  std::vector<std::size_t> out;
  auto number_range = [&](int low, int high) {
    for (int n = low; n <= high; ++n) {
      if (rest.starts_with(fmt::format("{:02}", n))) out.push_back(2);
    }
  };
  auto names = [&](auto& list) {
    for (std::string_view name : list) {
      const std::string lower = text::to_lower(name);
      if (rest.starts_with(lower)) out.push_back(lower.size());
    }
  };
  switch (placeholder) {
    case Placeholder::ano:
      if (rest.size() >= 4 && std::all_of(rest.begin(), rest.begin() + 4,
                                          [](char c) { return c >= '0' && c <= '9'; })) {
        out.push_back(4);
      }
      break;
    case Placeholder::mes: number_range(1, 12); break;
    case Placeholder::dia: number_range(1, 31); break;
    case Placeholder::semana: number_range(1, 53); break;
    case Placeholder::trimestre:
      if (rest.size() >= 2 && rest[0] == 't' && rest[1] >= '1' && rest[1] <= '4') out.push_back(2);
      break;
    case Placeholder::mes_nombre: names(kMonthNames); break;
    case Placeholder::mes_corto: names(kShortMonthNames); break;
    case Placeholder::dia_semana: names(kWeekdayNames); break;
    case Placeholder::tipo:
      // The length of a kind is not known in advance, so each one is offered and match_from finds
      // the one that fits. For "{tipo}{mes}" and "jpg03", lengths 1 and 2 fail and 3 leaves "03".
      for (std::size_t n = 1; n <= 5 && n <= rest.size() && is_ascii_alnum(rest[n - 1]); ++n) {
        out.push_back(n);
      }
      break;
  }
  return out;
}

// Matches by backtracking: each candidate length is tried until the remaining pieces use up the
// rest of the name exactly. Placeholders are judged one by one, not as a single date, so "03
// Enero" fits "{mes} {mes_nombre}".
bool match_from(const ParsedTemplate& parts, std::size_t index, std::string_view rest) {
  if (index == parts.size()) return rest.empty();
  const TemplatePiece& piece = parts[index];
  if (const auto* literal = std::get_if<TemplateLiteral>(&piece)) {
    const std::string lower = text::to_lower(literal->text);
    return rest.starts_with(lower) && match_from(parts, index + 1, rest.substr(lower.size()));
  }
  for (std::size_t length : candidates(std::get<Placeholder>(piece), rest)) {
    if (match_from(parts, index + 1, rest.substr(length))) return true;
  }
  return false;
}

}  // namespace

// Empty text parses to an empty list, not to a failure, so callers that need content must test for
// it.
std::optional<ParsedTemplate> parse_folder_template(std::string_view text) {
  ParsedTemplate parts;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '{') {
      const std::size_t close = text.find('}', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string name = text::to_lower(trim(text.substr(at + 1, close - at - 1)));
      // Lengths are in bytes: "mes" and "dia" have 3, "mes_nombre" and "dia_semana" have 10. A new
      // placeholder outside that range needs this line changed too.
      if (name.size() < 3 || name.size() > 10) return std::nullopt;
      const auto* found = std::find_if(kPlaceholders.begin(), kPlaceholders.end(),
                                       [&](const PlaceholderName& p) { return p.name == name; });
      if (found == kPlaceholders.end()) return std::nullopt;
      parts.emplace_back(found->placeholder);
      at = close + 1;
      continue;
    }
    // With no further brace, find gives npos and the literal runs to the end of the text.
    const std::size_t next = std::min(text.find('{', at), text.size());
    std::string_view literal = text.substr(at, next - at);
    if (literal.find('}') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(TemplateLiteral{std::string(literal)});
    at = next;
  }
  return parts;
}

std::string join_template_parts(const ParsedTemplate& parts) {
  std::string out;
  for (const TemplatePiece& piece : parts) {
    if (const auto* literal = std::get_if<TemplateLiteral>(&piece)) {
      out += literal->text;
    } else {
      out += '{';
      out += placeholder_name(std::get<Placeholder>(piece));
      out += '}';
    }
  }
  return out;
}

std::optional<std::string> validate_folder_template(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Counts characters, not bytes, of the text as typed, so spaces inside the braces count although
  // normalising drops them.
  if (text::char_count(trimmed) > kMaxTemplateChars) return std::nullopt;
  auto parts = parse_folder_template(trimmed);
  if (!parts) return std::nullopt;
  bool has_placeholder = false;
  for (const TemplatePiece& piece : *parts) {
    if (const auto* literal = std::get_if<TemplateLiteral>(&piece)) {
      // Only literals are checked, as the braces and placeholder names do not reach the folder
      // name.
      if (forbidden_in_name(literal->text)) return std::nullopt;
    } else {
      has_placeholder = true;
    }
  }
  // Without a placeholder every file would go to one folder. Windows drops a final dot, so the
  // folder made would not carry the name asked for.
  if (!has_placeholder || trimmed.ends_with('.')) return std::nullopt;
  return join_template_parts(*parts);
}

std::string kind_word(std::string_view file_path) {
  auto extension = winpath::extension(file_path);
  if (!extension) return std::string(kKindWordOther);
  const std::string upper = text::to_upper(text::replace_invalid_utf8(*extension));
  // Once all bytes are ASCII, bytes and characters are the same count: "foto.jpeg" gives "JPEG",
  // while a seven-letter extension or one with "ñ" gives "OTRO".
  if (upper.empty() || upper.size() > 5 || !std::all_of(upper.begin(), upper.end(), is_ascii_alnum)) {
    return std::string(kKindWordOther);
  }
  return upper;
}

std::string render_folder_name(std::string_view template_text, LocalDate date,
                               std::string_view file_path) {
  auto parts = parse_folder_template(template_text);
  if (!parts) parts = parse_folder_template(kDefaultFolderTemplate);
  // Takes the kind as a parameter so that the name can be made a second time with another word.
  auto render = [&](std::string_view kind) {
    std::string name;
    for (const TemplatePiece& piece : *parts) name += render_piece(piece, date, kind);
    name = trim(name);
    while (name.ends_with('.')) name.pop_back();
    // Reached by an empty template or one such as "...", which parses but leaves no text; the name
    // then has the default form, "03 Marzo".
    if (name.empty()) {
      name = fmt::format("{:02} {}", static_cast<unsigned>(date.month()),
                         kMonthNames[static_cast<unsigned>(date.month()) - 1]);
    }
    return name;
  };
  std::string name = render(kind_word(file_path));
  // A file's extension can spell a device ("x.con" gives "CON", "x.1" with "COM{tipo}" gives
  // "COM1"): the guard refuses such a folder on every pass, so {tipo} falls back to "OTRO".
  if (paths::windows_form_reason(winpath::join("C:\\", name)) == paths::kReasonReservedName) {
    name = render(kKindWordOther);
  }
  return name;
}

// Text that does not parse matches nothing, whereas render_folder_name falls back to the default
// template. The name is trimmed and lowered once here, as match_from expects.
bool folder_name_matches_template(std::string_view template_text, std::string_view folder_name) {
  auto parts = parse_folder_template(template_text);
  if (!parts) return false;
  return match_from(*parts, 0, text::to_lower(trim(folder_name)));
}

std::optional<std::string> folder_template_from_words(std::string_view words) {
  // A valid template is taken before any word is looked for, so "Semana {mes}" stays as written,
  // while "por semanas" has no placeholder and goes on to the table.
  if (auto valid = validate_folder_template(words)) return valid;
  const std::string lower = text::to_lower(trim(words));
  for (const WordsRow& row : words_table()) {
    for (std::string_view word : row.words) {
      if (lower.find(word) != std::string::npos) return std::string(row.template_text);
    }
  }
  return std::nullopt;
}

}  // namespace quib::organizer
