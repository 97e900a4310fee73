// The JSON readers of the command arguments: the program's one strict parser (src/core/json),
// under the names the command layer uses.
#pragma once

#include "core/json/json_in.h"

namespace quib::commands {

using json::JsonDoc;
using json::JsonIn;
using json::kMaxJsonDepth;
using json::list_of;
using json::Read;
using json::read_bool;
using json::read_f64;
using json::read_i64;
using json::read_list;
using json::read_optional;
using json::read_string;
using json::read_u32;
using json::read_u64;
using json::read_variant;
using json::Reader;
using json::RecordIn;
using json::too_deep_reason;

}  // namespace quib::commands
