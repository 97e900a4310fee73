// Whether the assistant can answer at all, and whether it answers over the internet: the local
// model's files beside the program, and the configured cloud service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/assistant/cloud_chat.h"
#include "core/assistant/conversation.h"
#include "db/database.h"

namespace quib::assistant {

// The assistant's folder beside the program's executable, and the local model's two files.
inline constexpr std::string_view kAssistantFolderName = "quib-ai";
inline constexpr std::string_view kLocalModelProgram = "llama-cli.exe";
inline constexpr std::string_view kLocalModelFile = "model.gguf";

struct AssistantState {
  bool ready = false;   // the local model is there, or the cloud service is configured
  bool online = false;  // the cloud service is configured
  std::vector<Turn> history;
  bool operator==(const AssistantState&) const = default;
};

// Whether the folder holds llama-cli.exe (a file, not a folder or a link) and a model.gguf of
// exactly expected_model_bytes(). Neither is ever started or read. Never fails.
bool local_model_present(std::string_view assistant_folder);

// ready, online and the saved conversation; fails only with the text of load_conversation.
Result<AssistantState, std::string> assistant_status(db::Database& db,
                                                     std::string_view assistant_folder,
                                                     const CloudAi& ai);

}  // namespace quib::assistant
