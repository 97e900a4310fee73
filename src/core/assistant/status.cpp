// The configuration is read afresh for each answer: it is a cheap parse.
#include "core/assistant/status.h"

#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::assistant {

// Tells whether the assistant can answer and whether it does so online, from two file lookups and
// the cloud configuration. The program must be a plain file, while the model may be reached
// through a link; its size has to match exactly, so a partly copied model counts as absent.
bool local_model_present(std::string_view assistant_folder) {
  auto program = os().files().stat(winpath::join(assistant_folder, kLocalModelProgram),
                                   platform::Follow::NoLinks);
  if (!program || program->is_directory() || program->is_reparse_point()) return false;
  auto model = os().files().stat(winpath::join(assistant_folder, kLocalModelFile),
                                 platform::Follow::Links);
  return model && !model->is_directory() && model->size == expected_model_bytes();
}

Result<AssistantState, std::string> assistant_status(db::Database& db,
                                                     std::string_view assistant_folder,
                                                     const CloudAi& ai) {
  AssistantState state;
  // Either source is enough, so `online` implies `ready`, but not the reverse.
  state.ready = local_model_present(assistant_folder) || cloud_ai_config(ai.config_text);
  state.online = cloud_ai_config(ai.config_text).has_value();
  state.history = TRY(load_conversation(db));
  return state;
}

}  // namespace quib::assistant
