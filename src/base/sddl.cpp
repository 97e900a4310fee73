// The SDDL reader: sections O:, G:, D: and S: in any order, the DACL's entries read one by one;
// an entry whose rights or flags do not read makes the whole text unreadable, so that nothing is
// judged on half a descriptor. And the same text with its inherited entries made the item's own.
#include "base/sddl.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quib::sddl {
namespace {

// Generic rights and the file rights they stand for.
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kFileExecute = 0x1200A0;
constexpr std::uint32_t kFileWrite = 0x120116;
constexpr std::uint32_t kFileRead = 0x120089;

// The generic bits are cleared and each one present is replaced by its file rights, while the
// other bits pass through. 0x80000000 becomes 0x120089, so later checks need to test file rights
// only.
std::uint32_t map_generic(std::uint32_t mask) {
  std::uint32_t out = mask & ~(kGenericAll | kGenericExecute | kGenericWrite | kGenericRead);
  if (mask & kGenericAll) out |= kFileAll;
  if (mask & kGenericExecute) out |= kFileExecute;
  if (mask & kGenericWrite) out |= kFileWrite;
  if (mask & kGenericRead) out |= kFileRead;
  return out;
}

struct RightCode {
  std::string_view code;
  std::uint32_t mask;
};
// Generic codes stay generic here. read_ace maps them afterwards, so "GA" and "0x10000000" end up
// as the same mask.
constexpr std::array<RightCode, 21> kRightCodes = {{
    {"GA", kGenericAll}, {"GR", kGenericRead}, {"GW", kGenericWrite}, {"GX", kGenericExecute},
    {"RC", 0x20000},     {"SD", kDelete},      {"WD", kWriteDac},     {"WO", kWriteOwner},
    {"CC", 0x1},         {"DC", kWriteData},   {"LC", kAppendData},   {"SW", 0x8},
    {"RP", 0x10},        {"WP", 0x20},         {"DT", kDeleteChild},  {"LO", 0x80},
    {"CR", 0x100},       {"FA", kFileAll},     {"FR", kFileRead},     {"FW", kFileWrite},
    {"FX", kFileExecute},
}};

// The access mask of an ACE's rights field: hexadecimal ("0x1301bf") or two-letter codes.
std::optional<std::uint32_t> read_rights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t mask = 0;
    auto digits = text.substr(2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
    // The prefix was cut off because from_chars does not accept it. Requiring the parse to stop at
    // the last digit refuses "0x12G", and ec catches a value above 32 bits.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return mask;
  }
  // Codes follow each other without a separator, so an odd length cannot be split into pairs. An
  // empty field passes and gives mask 0.
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const RightCode& code : kRightCodes) {
      // "FRFW" is read as 0x120089 | 0x120116 = 0x12019F.
      if (text.substr(i, 2) == code.code) {
        mask |= code.mask;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return mask;
}

// The letter alone is not enough: in "O:S-1-5-18D:" the "S" is followed by "-" and belongs to the
// owner, while the "D" before a colon ends it.
bool is_section_start(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at + 1] != ':') return false;
  char c = text[at];
  return c == 'O' || c == 'G' || c == 'D' || c == 'S';
}

std::optional<Ace> read_ace(std::string_view body) {
  std::vector<std::string_view> fields;
  while (true) {
    auto semicolon = body.find(';');
    // Empty fields are kept so that positions hold: "A;;FA;;;BA" gives six fields with "BA" at
    // index 5. For the last field the length is npos, which takes the rest.
    fields.push_back(body.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    body.remove_prefix(semicolon + 1);
  }
  if (fields.size() < 6) return std::nullopt;
  Ace ace;
  const std::string_view type = fields[0];
  // Any other type, "D" among them, leaves allow false.
  ace.allow = type == "A" || type == "OA" || type == "XA" || type == "ZA";
  const std::string_view flags = fields[1];
  if (flags.size() % 2 != 0) return std::nullopt;
  // Flags are pairs too: "OICI" sets both inheritance flags. Pairs not tested here, such as "ID",
  // have no effect on the entry.
  for (std::size_t i = 0; i < flags.size(); i += 2) {
    const std::string_view flag = flags.substr(i, 2);
    if (flag == "IO") ace.inherit_only = true;
    if (flag == "OI") ace.object_inherit = true;
    if (flag == "CI") ace.container_inherit = true;
  }
  auto mask = read_rights(fields[2]);
  if (!mask) return std::nullopt;
  ace.mask = map_generic(*mask);
  ace.sid = std::string(fields[5]);
  return ace;
}

}  // namespace

std::optional<Descriptor> read_descriptor(std::string_view sddl) {
  Descriptor out;
  std::size_t at = 0;
  while (at < sddl.size()) {
    // Each pass must begin on a section letter, so stray text after a section's last entry is
    // refused here.
    if (!is_section_start(sddl, at)) return std::nullopt;
    const char section = sddl[at];
    at += 2;
    std::size_t end = at;
    if (section == 'D' || section == 'S') {
      while (end < sddl.size() && sddl[end] != '(' && !is_section_start(sddl, end)) ++end;
      while (end < sddl.size() && sddl[end] == '(') {
        auto close = sddl.find(')', end);
        if (close == std::string_view::npos) return std::nullopt;
        // Entries of an S: section are only stepped over to find where it ends; their contents are
        // not parsed and cannot make the text unreadable.
        if (section == 'D') {
          auto ace = read_ace(sddl.substr(end + 1, close - end - 1));
          if (!ace) return std::nullopt;
          out.dacl.push_back(std::move(*ace));
        }
        end = close + 1;
      }
      // Set even when no entry followed: Windows treats an empty DACL as granting nobody access,
      // but a missing one as granting everybody full access.
      if (section == 'D') out.has_dacl = true;
    } else {
      while (end < sddl.size() && !is_section_start(sddl, end)) ++end;
      if (section == 'O') out.owner = std::string(sddl.substr(at, end - at));
    }
    at = end;
  }
  return out;
}

// Works on the text alone, without read_ace, so entries that would not parse are still copied.
// "D:AI(A;OICIID;FA;;;BA)" becomes "D:AI(A;OICI;FA;;;BA)".
std::string with_own_entries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find('(', at);
    const auto close = open == std::string_view::npos ? open : text.find(')', open);
    // With no complete entry left, the loop stops and the append after it copies the remainder
    // unchanged.
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open + 1 - at));
    const std::string_view body = text.substr(open + 1, close - open - 1);
    const auto type_end = body.find(';');
    const auto flags_end = type_end == std::string_view::npos ? type_end : body.find(';', type_end + 1);
    // Without two semicolons, or with a flags field that does not split into pairs, the entry is
    // copied as it stands.
    if (flags_end == std::string_view::npos || (flags_end - type_end - 1) % 2 != 0) {
      out.append(body);
    } else {
      out.append(body.substr(0, type_end + 1));
      for (std::size_t i = type_end + 1; i < flags_end; i += 2) {
        if (body.substr(i, 2) != "ID") out.append(body.substr(i, 2));
      }
      // Starts at the semicolon that closes the flags, so the separator is kept even when every
      // flag was dropped.
      out.append(body.substr(flags_end));
    }
    out.push_back(')');
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace quib::sddl
