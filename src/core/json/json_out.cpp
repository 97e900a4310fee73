// Both writers are the library's compact dump; the key order comes from the value's own type
// (insertion order for ordered_json, a sorted map for json).
#include "core/json/json_out.h"

#include <nlohmann/json.hpp>

namespace quib::json {

std::string write_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quib::json
