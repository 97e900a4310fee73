// Reading the previous system's config.txt. Values are converted the way that system's own
// scripts read them: a decimal comma, integers rounded up, environment references expanded.
#include "core/wizard/previous_system_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/win_path.h"
#include "core/settings/backup_records.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

// Turns the raw text of config.txt into a PreviousSystemConfig. read_old_system_config loads and
// checks the bytes, parse_old_system_config cuts them into lines, and apply picks the converter
// that fits each key. An integer passes through read_setting_integer, read_setting_number and
// read_number in turn, so the handling of commas, signs and NaN sits in one place. No state is
// kept between lines except the record being filled; the bridge path also depends on the
// environment variables set at that moment.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the index of the first non-digit from `at` on, or the text's size. A result equal to `at`
// means no digit was there, which is how read_number refuses an exponent without digits.
std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// The power of ten of the first significant digit of a well-formed unsigned decimal text, for
// the numbers too large or too small for a double: positive means too large.
long long decimal_order(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool minus = digits.starts_with('-');
    if (digits.starts_with('+') || minus) digits.remove_prefix(1);
    // The cap is applied at every digit, so an endless exponent cannot overflow: the largest
    // intermediate value is 10'000'000'009.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (minus) exponent = -exponent;
  }
  // Without a point, find gives npos and min places the point after the last digit: index 3 for
  // "250".
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros is zero whatever its exponent; order 0 makes read_number choose 0.0.
  if (first == std::string_view::npos) return 0;
  // "250" has its first digit at 0 and its point at 3, giving 2; "0.004" has them at 4 and 1,
  // giving -3.
  const long long order = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
  return order + exponent;
}

// A decimal number: an optional sign, digits with an optional point (digits on at least one
// side), an optional exponent; or inf, infinity or nan in any case.
std::optional<double> read_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::string lower = text::to_lower(text);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // The shape is checked by hand because from_chars takes a minus sign itself: "--5" would
  // otherwise lose one sign here and the other there, and come out as 5. "5." and ".5" pass, "."
  // does not.
  std::size_t at = skip_digits(text, 0);
  std::size_t digits = at;
  if (at < text.size() && text[at] == '.') {
    const std::size_t after = skip_digits(text, at + 1);
    digits += after - at - 1;
    at = after;
  }
  if (digits == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t end = skip_digits(text, exponent);
    if (end == exponent) return std::nullopt;
    at = end;
  }
  if (at != text.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars reports too large and too small with the same error and leaves `value` unset, so
  // the order decides: "1e400" becomes infinity, "1e-400" becomes 0.
  if (error == std::errc::result_out_of_range) {
    value = decimal_order(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// A usable number: the decimal comma read as a point; negative and NaN are no value.
std::optional<double> read_setting_number(std::string_view value) {
  // Each comma becomes a point, so "12,5" is 12.5, while "1.000,5" turns into "1.000.5" and is
  // refused.
  std::string text(value);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  auto number = read_number(text);
  if (!number || std::isnan(*number) || *number < 0) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> read_setting_integer(std::string_view value) {
  auto number = read_setting_number(value);
  if (!number) return std::nullopt;
  const double up = std::ceil(*number);
  // 2^64 and above (infinity included) is the largest value.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // The comparison must come before the cast, since converting a double outside the target's range
  // is undefined.
  const std::uint64_t whole =
      up >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(up);
  // Only zero itself ends here, because ceil has already lifted any positive fraction to 1: "0,2"
  // gives 1.
  if (whole == 0) return std::nullopt;
  return whole;
}

// An empty value gives an empty list, not a missing one; "a; ;b" gives "a" and "b".
std::vector<std::string> read_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(';', start);
    // On the last piece `end` is npos, and substr clips the oversized length to the rest of the
    // value.
    std::string piece = text::trim_unicode_whitespace(value.substr(start, end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// %NAME% of a set variable replaced by its value, left to right; an unknown name and a lone
// "%" stay as written.
std::string expand_variables(std::string_view value) {
  std::string out;
  for (;;) {
    const std::size_t open = value.find('%');
    if (open == std::string_view::npos) return out.append(value);
    out.append(value.substr(0, open));
    const std::size_t close = value.find('%', open + 1);
    if (close == std::string_view::npos) return out.append(value.substr(open));
    const std::string_view name = value.substr(open + 1, close - open - 1);
    auto found = os().env().variable(name);
    // A variable whose value is not UTF-8 is treated like an unknown one, so the result stays
    // valid UTF-8.
    if (found && text::valid_utf8(*found)) {
      out += *found;
    } else {
      out.append(value.substr(open, close - open + 1));
    }
    // Moving past the closing "%" means that inserted text is never scanned again: a variable's
    // value containing "%X%" stays as it is.
    value.remove_prefix(close + 1);
  }
}

// Expects the key trimmed and lower-cased, since it is compared exactly. A day count of 0 is kept,
// whereas an integer of 0 is not.
void apply(PreviousSystemConfig& config, std::string_view key, std::string_view value) {
  if (key == "diascapturas") {
    config.screenshots_days = read_setting_number(value);
  } else if (key == "diasdescargas") {
    config.downloads_days = read_setting_number(value);
  } else if (key == "diaspapelera") {
    config.recycle_bin_days = read_setting_number(value);
  } else if (key == "umbralprogramagrandegb") {
    config.big_program_gb = read_setting_integer(value);
  } else if (key == "umbralinstaladormb") {
    config.big_installer_mb = read_setting_integer(value);
  } else if (key == "avisoespaciocgb") {
    config.low_space_gb = read_setting_integer(value);
  } else if (key == "copiacadahoras") {
    config.copy_every_hours = read_setting_integer(value);
  } else if (key == "copiaconservareliminadosdias") {
    config.copy_keep_days = read_setting_integer(value);
  } else if (key == "copiaexcluir") {
    config.copy_excluded = read_list(value);
  } else if (key == "puenteiphone") {
    // Set for an empty value too: "puenteiphone=" after a line with a path leaves this true and
    // `bridge` without a value.
    config.bridge_given = true;
    config.bridge = value.empty() ? std::nullopt : std::optional(expand_variables(value));
  }
}

}  // namespace

PreviousSystemConfig parse_old_system_config(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  PreviousSystemConfig config;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Must outlive the call to apply, because `value` is a view into this string.
    const std::string trimmed = text::trim_unicode_whitespace(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string_view value = std::string_view(trimmed).substr(equals + 1);
    // The first "#" ends the value even inside a path or list entry; a second "=" stays part of
    // it.
    value = value.substr(0, value.find('#'));
    const std::string key =
        text::to_lower(text::trim_unicode_whitespace(std::string_view(trimmed).substr(0, equals)));
    apply(config, key, text::trim_unicode_whitespace(value));
  }
  return config;
}

std::optional<std::pair<std::string, PreviousSystemConfig>> read_old_system_config(
    std::string_view root) {
  std::string path =
      winpath::join(winpath::join(root, disk_backup::kPreviousSystemFolder), kOldConfigFileName);
  auto text = platform::read_file_up_to(os().files(), path, kMaxOldConfigBytes);
  // An oversized file is refused whole, not parsed up to the limit; exactly kMaxOldConfigBytes is
  // still accepted. UTF-8 is checked here because the parser takes any text.
  if (!text || text->size() > kMaxOldConfigBytes || !text::valid_utf8(*text)) return std::nullopt;
  return std::pair(std::move(path), parse_old_system_config(*text));
}

}  // namespace quib::wizard
