// Reading the configuration file. A file can come from anyone, so it is bounded before it is
// read, and every record is walked as the format fixes it: the members of an object in ascending
// key order, then its missing keys in table order, so that the first problem reported is the
// same whatever order the file lists its members in.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"
#include "core/config/config_file.h"
#include "core/json/json_in.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

using json::JsonIn;
using json::Read;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One field of a record: its key, whether it must be there, and what reads it.
struct Field {
  std::string_view key;
  bool required;
  std::function<Read<void>(const JsonIn&)> read;
};

template <class T>
std::function<Read<void>(const JsonIn&)> into(T& out, json::Reader<T> reader) {
  return [&out, reader](const JsonIn& in) -> Read<void> {
    out = TRY(reader(in));
    return {};
  };
}

template <class T>
std::function<Read<void>(const JsonIn&)> into_optional(std::optional<T>& out,
                                                       json::Reader<T> reader) {
  return [&out, reader](const JsonIn& in) -> Read<void> {
    out = TRY(json::read_optional(in, reader));
    return {};
  };
}

Read<void> invalid_length(const JsonIn& in, std::size_t found, std::string_view record,
                          std::size_t fields) {
  if (found > fields) {
    return tl::make_unexpected(
        in.located(fmt::format("invalid length {}, expected fewer elements in array", found)));
  }
  return tl::make_unexpected(in.located(fmt::format(
      "invalid length {}, expected struct {} with {} elements", found, record, fields)));
}

// Reads a record from an object (present members in ascending key order, then the first missing
// required key in table order) or from a list of exactly its values in table order.
Read<void> walk(const JsonIn& in, std::string_view record, std::span<const Field> fields) {
  if (in.value().is_array()) {
    const std::size_t size = in.value().size();
    if (size != fields.size()) return invalid_length(in, size, record, fields.size());
    for (std::size_t i = 0; i < size; ++i) TRY(fields[i].read(in.element(i)));
    return {};
  }
  if (!in.is_object())
    return tl::make_unexpected(in.invalid_type(fmt::format("struct {}", record)));
  std::vector<const Field*> sorted;
  for (const Field& field : fields) sorted.push_back(&field);
  std::sort(sorted.begin(), sorted.end(),
            [](const Field* a, const Field* b) { return a->key < b->key; });
  for (const Field* field : sorted) {
    if (auto member = in.member(field->key)) TRY(field->read(*member));
  }
  for (const Field& field : fields) {
    if (field.required && !in.member(field.key)) {
      return tl::make_unexpected(in.located(fmt::format("missing field `{}`", field.key)));
    }
  }
  return {};
}

Read<std::vector<std::string>> read_texts(const JsonIn& in) {
  return json::read_list(in, json::read_string);
}

// Any JSON value, kept as its compact text with every object's members sorted.
Read<std::string> read_any(const JsonIn& in) {
  return nlohmann::json(in.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Read<disk_backup::DiskRecord> read_disk(const JsonIn& in) {
  disk_backup::DiskRecord out;
  const Field fields[] = {
      {"serial", false, into_optional(out.serial, json::read_string)},
      {"label", true, into(out.label, json::read_string)},
      {"sizeGb", true, into(out.size_gb, json::read_u64)},
      {"registeredAt", false, into_optional(out.registered_at, json::read_string)},
      {"rejected", false, into(out.rejected, read_texts)},
  };
  TRY(walk(in, "DiskRecord", fields));
  return out;
}

Read<disk_backup::CopyOptions> read_options(const JsonIn& in) {
  disk_backup::CopyOptions out;
  const Field fields[] = {
      {"everyHours", true, into(out.every_hours, json::read_u64)},
      {"keepDays", true, into(out.keep_days, json::read_u64)},
      {"excluded", true, into(out.excluded, read_texts)},
  };
  TRY(walk(in, "CopyOptions", fields));
  return out;
}

Read<BackupExport> read_backup(const JsonIn& in) {
  BackupExport out;
  const Field fields[] = {
      {"disk", true, into(out.disk, read_disk)},
      {"options", true, into(out.options, read_options)},
  };
  TRY(walk(in, "BackupExport", fields));
  return out;
}

Read<settings::Thresholds> read_thresholds(const JsonIn& in) {
  // The settings' reader tells a list too short; one too long is told as the format tells it.
  if (in.value().is_array() && in.value().size() > 4) {
    TRY(invalid_length(in, in.value().size(), "Thresholds", 4));
  }
  return settings::deserialize_thresholds(in);
}

Read<RuleExport> read_rule(const JsonIn& in) {
  RuleExport out;
  const Field fields[] = {
      {"key", false, into_optional(out.key, json::read_string)},
      {"name", true, into(out.name, json::read_string)},
      {"folders", true, into(out.folders, read_any)},
      {"filter", true, into(out.filter, read_any)},
      {"action", true, into(out.action, json::read_string)},
      {"frequency", true, into(out.frequency, json::read_string)},
      {"active", true, into(out.active, json::read_bool)},
  };
  TRY(walk(in, "RuleExport", fields));
  return out;
}

Read<AlbumLink> read_album_link(const JsonIn& in) {
  AlbumLink out;
  const Field fields[] = {
      {"album", true, into(out.album, json::read_string)},
      {"library", true, into(out.library, json::read_string)},
  };
  TRY(walk(in, "AlbumLink", fields));
  return out;
}

Read<ConfigFile> read_document(const JsonIn& in) {
  ConfigFile out;
  const Field fields[] = {
      {"format", true, into(out.format, json::read_string)},
      {"version", true, into(out.version, json::read_u32)},
      {"exportedAt", true, into(out.exported_at, json::read_string)},
      {"root", true, into(out.root, json::read_string)},
      {"inputs", true, into(out.inputs, read_texts)},
      {"rules", true, into(out.rules, json::list_of<RuleExport, read_rule>)},
      {"maintenanceHour", true, into(out.maintenance_hour, json::read_string)},
      {"thresholds", true, into(out.thresholds, read_thresholds)},
      {"albumLinks", true, into(out.album_links, json::list_of<AlbumLink, read_album_link>)},
      {"backup", false, into_optional(out.backup, read_backup)},
  };
  TRY(walk(in, "ConfigFile", fields));
  return out;
}

// A version written as a whole number without sign, fraction or exponent, 2 or more (also one
// beyond 64 bits).
bool is_newer_version(const JsonIn& root) {
  auto version = root.member("version");
  if (!version) return false;
  if (version->value().is_number_unsigned()) return version->value().get<std::uint64_t>() >= 2;
  auto oversized = version->oversized_integer();
  return oversized && !oversized->starts_with('-');
}

// The detail as the format words it: null is "unit value".
std::string format_detail(std::string reason) {
  constexpr std::string_view kNull = "invalid type: null, ";
  if (reason.starts_with(kNull)) reason.replace(0, kNull.size(), "invalid type: unit value, ");
  return reason;
}

Result<ConfigFile, std::string> cannot_read(std::string_view path, std::string_view reason) {
  return fail(fmt::format(fmt::runtime(kCannotReadConfig), path, reason));
}

}  // namespace

Result<ConfigFile, std::string> parse_config_file(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto doc = json::JsonDoc::parse(text);
  if (!doc || doc->has_repeated_keys()) return fail(std::string(kNotAConfig));
  const JsonIn root(*doc);
  auto format = root.member("format");
  if (!format || !format->value().is_string() ||
      format->value().get_ref<const std::string&>() != kConfigFormat) {
    return fail(std::string(kNotAConfig));
  }
  if (is_newer_version(root)) return fail(std::string(kNewerConfig));
  auto file = read_document(root);
  if (!file) {
    return fail(
        fmt::format(fmt::runtime(kIncompleteConfig), format_detail(std::move(file).error())));
  }
  return std::move(*file);
}

Result<ConfigFile, std::string> read_config_file(std::string_view path) {
  platform::FileSystem& files = os().files();
  auto stat = files.stat(path, platform::Follow::Links);
  if (stat && !stat->is_directory() && stat->size > kMaxConfigBytes) {
    return cannot_read(path, kConfigTooLarge);
  }
  auto text = platform::read_file_up_to(files, path, kMaxConfigBytes);
  if (!text) return cannot_read(path, text.error().text());
  if (text->size() > kMaxConfigBytes) return cannot_read(path, kConfigTooLarge);
  if (!text::valid_utf8(*text)) return cannot_read(path, kConfigNotUtf8);
  return parse_config_file(*text);
}

}  // namespace quib::wizard
