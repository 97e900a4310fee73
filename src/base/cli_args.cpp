// Command-line argument checks and the task-order mode's grammar.
#include "base/cli_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "base/text.h"
#include "base/win_path.h"

namespace quib {
namespace {

// Turns an argument list into a task order with its database path, or into a refusal text, and
// turns an order back into arguments. Parsing looks for the mode flag first and checks the
// database path before the order word, so a bad path is refused ahead of an unknown order. The
// checks build on each other: the database check includes the folder check, which includes the
// text check. Nothing is kept between calls.
constexpr std::size_t kMaxCliTextBytes = 400;
constexpr std::size_t kMaxUserBytes = 256;

constexpr std::string_view kTakeOverWord = "tomar";
constexpr std::string_view kGiveBackWord = "devolver";
constexpr std::string_view kRetireWord = "retirar";
constexpr std::string_view kDbFlag = "--db";
constexpr std::string_view kUserFlag = "--usuario";
constexpr std::string_view kHourFlag = "--hora";
constexpr std::string_view kFolderFlag = "--guardar";

using Parsed = tl::expected<TaskInvocation, std::string>;

tl::unexpected<std::string> refuse(std::string_view text) {
  return tl::make_unexpected(std::string(text));
}

// The value after the first `flag`: nothing when the flag is missing or last.
std::optional<std::string> value_after(const std::vector<std::string>& args,
                                       std::string_view flag) {
  // The next argument is taken as it stands, even when it looks like a flag; the caller's own
  // check decides whether it will do.
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

// An unsigned decimal number with an optional leading "+"; nothing for anything else.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed first: "+7" gives 7, while "++7" fails
  // at the second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: ec reports a missing number or one beyond 32 bits, and end reports a
  // tail, as in "12a", where reading stops at the 'a'.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Parsed parse_take_over(const std::vector<std::string>& args, std::string db_path) {
  auto user = value_after(args, kUserFlag);
  if (!user) return refuse(kTaskUserMissing);
  if (!validate_cli_text(*user) || user->size() > kMaxUserBytes) return refuse(kTaskUserInvalid);
  auto hour_text = value_after(args, kHourFlag);
  if (!hour_text) return refuse(kTaskHourMissing);
  auto colon = hour_text->find(':');
  if (colon == std::string::npos) return refuse(kTaskHourInvalid);
  // The split is at the first colon: "7:05" gives 7 and 5, while "7:05:00" leaves "05:00" as the
  // minute, which parse_unsigned refuses.
  auto hour = parse_unsigned(std::string_view(*hour_text).substr(0, colon));
  auto minute = parse_unsigned(std::string_view(*hour_text).substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return refuse(kTaskHourInvalid);
  return TaskInvocation{TakeOverOrder{*user, *hour, *minute}, std::move(db_path)};
}

}  // namespace

bool validate_cli_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxCliTextBytes) return false;
  // A final backslash would escape the closing quote if the text were simply put between quotes.
  if (text.back() == '\\') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, the bytes of accented letters are negative and would count as below
    // 0x20 without this cast.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"') return false;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool validate_cli_folder(std::string_view path) {
  return winpath::is_absolute(path) && validate_cli_text(path) && !winpath::has_dot_dot(path);
}

bool is_db_path_arg(std::string_view path) {
  if (!validate_cli_folder(path)) return false;
  auto name = winpath::file_name(path);
  return name && text::equal_ignoring_case(*name, "quib.db");
}

std::optional<tl::expected<TaskInvocation, std::string>> parse_task_args(
    const std::vector<std::string>& args) {
  auto tasks = std::find(args.begin(), args.end(), kTasksFlag);
  if (tasks == args.end()) return std::nullopt;
  auto db_path = value_after(args, kDbFlag);
  if (!db_path) return refuse(kTaskDbMissing);
  if (!is_db_path_arg(*db_path)) return refuse(kTaskDbInvalid);
  if (std::next(tasks) == args.end()) return refuse(kTaskOrderUnknown);
  const std::string& word = *std::next(tasks);
  // The path is moved only in a branch that returns at once, so db_path is not read again
  // afterwards.
  if (word == kTakeOverWord) return parse_take_over(args, std::move(*db_path));
  if (word == kGiveBackWord) return TaskInvocation{GiveBackOrder{}, std::move(*db_path)};
  if (word == kRetireWord) {
    auto folder = value_after(args, kFolderFlag);
    if (!folder) return refuse(kTaskFolderMissing);
    if (!validate_cli_folder(*folder)) return refuse(kTaskFolderInvalid);
    return TaskInvocation{RetireOrder{std::move(*folder)}, std::move(*db_path)};
  }
  return refuse(kTaskOrderUnknown);
}

std::vector<std::string> build_task_args(const TaskOrder& order, std::string_view db_path) {
  std::vector<std::string> out = {std::string(kTasksFlag)};
  if (const auto* take = std::get_if<TakeOverOrder>(&order)) {
    // The padding turns 7 and 5 into "07:05", which the parser reads back as 7 and 5, since it
    // takes leading zeros as decimal.
    out.insert(out.end(), {std::string(kTakeOverWord), std::string(kUserFlag), take->user,
                           std::string(kHourFlag),
                           fmt::format("{:02}:{:02}", take->hour, take->minute)});
  } else if (std::holds_alternative<GiveBackOrder>(order)) {
    out.emplace_back(kGiveBackWord);
  } else {
    // Only RetireOrder is left here, so std::get cannot throw; a further kind of order would need
    // its own branch above.
    out.insert(out.end(), {std::string(kRetireWord), std::string(kFolderFlag),
                           std::get<RetireOrder>(order).folder});
  }
  // The database pair may come last because options are found by their flag; only the order word
  // has a fixed place, right after the mode flag.
  out.insert(out.end(), {std::string(kDbFlag), std::string(db_path)});
  return out;
}

bool has_system_clean_arg(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kSystemCleanFlag) != args.end();
}

}  // namespace quib
