// Event payloads. Emission failures are the sink's concern: nothing is reported back.
#include "lib/events.h"

#include <nlohmann/json.hpp>

namespace quib::app {

void emit_data_changed(const commands::EmitFn& emit, const std::vector<std::string>& sections) {
  if (!emit) return;
  emit(kDataChangedEvent, nlohmann::json(sections).dump());
}

}  // namespace quib::app
