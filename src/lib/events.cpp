// Event payloads. Emission failures are the sink's concern: nothing is reported back.
#include "lib/events.h"

#include <nlohmann/json.hpp>

namespace quib::app {

void emit_data_changed(const commands::EmitFn& emit, const std::vector<std::string>& sections) {
  if (!emit) return;
  emit(kDataChangedEvent, nlohmann::json(sections).dump());
}

void emit_ai_token(const commands::EmitFn& emit, std::string_view fragment) {
  if (!emit) return;
  emit(kAiTokenEvent, nlohmann::json(std::string(fragment))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quib::app
