// The thresholds argument.
#include "commands/thresholds_args.h"

namespace quib::commands {

// Gets the thresholds argument from the call, leaving its decoding to deserialize_thresholds.
tl::expected<settings::Thresholds, std::string> parse_thresholds_arg(const Call& call) {
  return call.arg<settings::Thresholds>("thresholds", deserialize_thresholds);
}

}  // namespace quib::commands
