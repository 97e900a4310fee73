// The thresholds record reader.
#include "commands/thresholds_args.h"

#include <array>

namespace quib::commands {

namespace {
constexpr std::array<std::string_view, 4> kThresholdFields{"lowSpaceGb", "bigProgramGb",
                                                           "bigInstallerMb", "bigFileMb"};
}

Read<settings::Thresholds> deserialize_thresholds(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Thresholds", kThresholdFields));
  settings::Thresholds out;
  out.low_space_gb = TRY(record.field<std::uint64_t>(0, read_u64));
  out.big_program_gb = TRY(record.field<std::uint64_t>(1, read_u64));
  out.big_installer_mb = TRY(record.field<std::uint64_t>(2, read_u64));
  out.big_file_mb = TRY(record.field<std::uint64_t>(3, read_u64));
  return out;
}

tl::expected<settings::Thresholds, std::string> parse_thresholds_arg(const Call& call) {
  return call.arg<settings::Thresholds>("thresholds", deserialize_thresholds);
}

}  // namespace quib::commands
