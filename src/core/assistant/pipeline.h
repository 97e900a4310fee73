// The question pipeline: one question of the user answered with a fixed text, a proposal of a
// change or an answer of the cloud AI streamed as it is written; the memory told what the user
// said about himself, the question logged and the turn appended to the saved conversation.
// What leaves the PC is redacted; what stays keeps the user's own words.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/assistant/cloud_chat.h"
#include "core/assistant/conversation.h"
#include "db/database.h"

namespace quib::assistant {

// Receives each fragment of an answer, in order, on the caller's thread.
using TokenSink = std::function<void(std::string_view fragment)>;

inline constexpr std::string_view kNotAvailableAnswer =
    "La IA de Quib todavía no está disponible. Muy pronto podrás preguntarme lo que quieras "
    "sobre tu PC y pedirme cambios desde aquí. Mientras tanto, Quib sigue ordenando y cuidando "
    "tu PC por su cuenta.";
inline constexpr std::string_view kProposalAnswer = "Aquí lo tienes. Pulsa el botón y lo hago:";
inline constexpr std::string_view kNothingMovableAnswer =
    "Ahora mismo no hay ningún programa que pueda mover a otro disco: los grandes que quedan no "
    "lo permiten. Para liberar espacio puedo desinstalar los que no uses o limpiar lo que sobra.";
inline constexpr std::string_view kCannotMoveAnswer =
    "{} no se puede mover a otro disco: {} Si no lo usas, puedo desinstalarlo.";
inline constexpr std::string_view kProgramNotFoundAnswer =
    "No encuentro «{}» entre los programas de este PC que se pueden quitar o mover. ¿Cómo se "
    "llama exactamente?";
inline constexpr std::string_view kQuestionTooLong =
    "Escribe una pregunta de hasta 1.000 caracteres.";
inline constexpr std::string_view kEmptyAnswer =
    "La IA no ha sabido qué responder. Prueba a preguntarlo de otra forma.";

// The longest question, in characters after trimming.
inline constexpr std::size_t kMaxQuestionChars = 1000;
// The system message of an ordinary question is cut to this many characters.
inline constexpr std::size_t kMaxSystemChars = 11800;

// The instructions that open the system message of an ordinary question.
std::string_view assistant_system_text();

// The messages of an ordinary question from the redacted facts, turns and question: a system
// message (whose content the pipeline replaces), then for each of the last 5 turns its question
// (cut to 500 characters) and answer (650), then the question (1,000), each defused.
std::vector<ChatMessage> build_chat_messages(std::string_view pc_facts, std::span<const Turn> turns,
                                             std::string_view question);

// Answers one question (as typed) and returns the new turn as saved. The sink sees the answer
// before anything is written: a fixed answer or a proposal in one piece, a streamed answer
// fragment by fragment. Fails with "Escribe una pregunta de hasta 1.000 caracteres." (nothing
// sent, shown or written), the cloud client's texts while streaming, "La IA no ha sabido qué
// responder. Prueba a preguntarlo de otra forma." for an empty answer (no row, turn or fact in
// either case), or the text of a database step that failed.
Result<Turn, std::string> ask_assistant(db::Database& db, std::string_view library_root,
                                        std::string_view question, const TokenSink& sink,
                                        const CloudAi& ai);

}  // namespace quib::assistant
