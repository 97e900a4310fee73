// The folder-name template language of the month folders ("{mes} {mes_nombre}" gives
// "03 Marzo"): parsing, validation as a Windows folder name, rendering for a date and a file,
// recognising a name made by a template, and a template from the user's plain words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/organizer/capture_dates.h"

namespace quib::organizer {

inline constexpr std::string_view kDefaultFolderTemplate = "{mes} {mes_nombre}";

enum class Placeholder { ano, mes, mes_nombre, mes_corto, dia, dia_semana, trimestre, semana, tipo };

struct TemplateLiteral {
  std::string text;
  bool operator==(const TemplateLiteral&) const = default;
};
using TemplatePiece = std::variant<TemplateLiteral, Placeholder>;
using ParsedTemplate = std::vector<TemplatePiece>;

// Literals and placeholders ("{ Mes }" reads as {mes}); nothing when the text is not a template
// (an unknown name, an unbalanced brace).
std::optional<ParsedTemplate> parse_folder_template(std::string_view text);
// The normalised text: literals as written, placeholders by their canonical names.
std::string join_template_parts(const ParsedTemplate& parts);
// The normalised template, or nothing when the trimmed text is empty, longer than 60
// characters, not a template, holds a character Windows forbids in a name, has no placeholder or
// ends with ".".
std::optional<std::string> validate_folder_template(std::string_view text);
// The folder name for the date and the file being filed (the default template when the text
// does not parse, and its name when nothing is left).
std::string render_folder_name(std::string_view template_text, LocalDate date,
                               std::string_view file_path);
// Whether the name could have been made by the template (case ignored).
bool folder_name_matches_template(std::string_view template_text, std::string_view folder_name);
// A template from the user's words ("por semanas" gives "Semana {semana}"), or nothing.
std::optional<std::string> folder_template_from_words(std::string_view words);

// The kind word {tipo} gives for a file: its extension in upper case when 1 to 5 ASCII letters
// or digits, else "OTRO".
std::string kind_word(std::string_view file_path);

}  // namespace quib::organizer
