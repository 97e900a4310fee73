// The assistant's phrase tests: whether a message asks to forget, states a lasting preference,
// asks for a change, suggests an improvement, or (an answer) admits it cannot help; and the two
// text preparations the assistant compares texts with. Pure functions over fixed Spanish phrase
// lists: no state, no storage, no failure.
#pragma once

#include <string>
#include <string_view>

namespace quib::assistant {

// One character out per character in: the lower-case "á", "é", "í", "ó", "ö", "ú", "ü" become
// "a", "e", "i", "o", "o", "u", "u"; every other letter or number stays as it is (case, "ñ",
// "à" included); every other character (blanks, punctuation, "¿", symbols, combining accents,
// invalid bytes) becomes one space. "¿Qué tal?" gives " Que tal ".
std::string fold_accents_for_matching(std::string_view text);
// Lower-cased, folded, and its words joined by one space: "¡Olvida,   lo que SABES!" gives
// "olvida lo que sabes".
std::string normalize_for_match(std::string_view text);

// The question asks the assistant to forget what it knows ("olvida lo que sabes", …).
bool is_forget_request(std::string_view question);
// The question states a taste, a wish or a fact about the user ("me gusta", "uso", …).
bool mentions_preference(std::string_view question);
// The question asks for a change or an action rather than asking how something is: not when it
// opens with a question word ("cómo", "cuál", …, after any "¿" and blanks); yes when it holds a
// change phrase ("quiero que", "cada ", …) or a command verb as a whole word ("pon", "limpia").
bool is_change_request(std::string_view question);
// The question suggests an improvement of the product ("sugiero", "debería", …).
bool is_improvement_suggestion(std::string_view question);
// The answer admits that the assistant cannot do it or does not know ("no puedo", "no sé ", …).
bool is_unresolved_answer(std::string_view answer);

}  // namespace quib::assistant
