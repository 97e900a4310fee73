// Writing JSON text as the program stores and sends it: compact (no blank between tokens), with
// invalid UTF-8 replaced by U+FFFD so that writing never fails.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quib::json {

// A record: its keys in the order they were added, the record's declaration order.
std::string write_compact(const nlohmann::ordered_json& value);
// A value built at run time (request bodies, schemas): the keys of every object in ascending
// byte order, whatever order they were added in.
std::string write_compact(const nlohmann::json& value);

}  // namespace quib::json
