// Reading JSON input with repeated keys detected while parsing.
#include "core/json/json_in.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace quib::json {

using Json = nlohmann::ordered_json;

namespace {

// Paths are the keys and indexes from the root, each segment after a unit separator, which no
// key of this program's payloads holds.
constexpr char kSeparator = '\x1f';

std::string child_path(const std::string& parent, std::string_view segment) {
  std::string path = parent;
  path += kSeparator;
  path += segment;
  return path;
}

}  // namespace

struct JsonDoc::Impl {
  Json root;
  std::set<std::pair<std::string, std::string>, std::less<>> repeated;  // (object path, key)
};

namespace {

// Builds the document like the library's own DOM parser, and records a key that an object
// already holds before its value replaces the first one.
class DomBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit DomBuilder(JsonDoc::Impl& out) : out_(out) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(v)); }

  bool start_object(std::size_t) override {
    Json* place = open(Json::object());
    stack_.push_back({place, next_path_});
    return true;
  }
  bool key(string_t& key) override {
    Frame& frame = stack_.back();
    if (frame.value->contains(key)) out_.repeated.emplace(frame.path, key);
    pending_key_ = key;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* place = open(Json::array());
    stack_.push_back({place, next_path_});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* value;
    std::string path;
  };

  // Places a value where the parser stands (the root, the pending key of an object, or the end
  // of an array) and returns it; next_path_ is its path.
  Json* open(Json value) {
    if (stack_.empty()) {
      out_.root = std::move(value);
      next_path_.clear();
      return &out_.root;
    }
    Frame& frame = stack_.back();
    if (frame.value->is_object()) {
      next_path_ = child_path(frame.path, pending_key_);
      Json& slot = (*frame.value)[pending_key_];
      slot = std::move(value);
      return &slot;
    }
    next_path_ = child_path(frame.path, std::to_string(frame.value->size()));
    frame.value->push_back(std::move(value));
    return &frame.value->back();
  }
  bool put(Json value) {
    open(std::move(value));
    return true;
  }

  JsonDoc::Impl& out_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::string next_path_;
  std::string error_;
};

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// What a value is, in the words of the mismatch descriptions.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", Json(value.get<std::string>()).dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

template <class T>
Read<T> read_integer(const JsonIn& in, std::string_view expected) {
  const Json& v = in.value();
  auto out_of_range = [&] {
    return tl::make_unexpected(
        fmt::format("invalid value: {}, expected {}", describe(v), expected));
  };
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range();
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return out_of_range();
      }
    } else {
      if (n < 0) return out_of_range();
    }
    return static_cast<T>(n);
  }
  return tl::make_unexpected(in.invalid_type(expected));
}

}  // namespace

Read<JsonDoc> JsonDoc::parse(std::string_view text) {
  auto impl = std::make_shared<Impl>();
  DomBuilder builder(*impl);
  bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) return tl::make_unexpected(builder.error());
  JsonDoc doc;
  doc.impl_ = std::move(impl);
  return doc;
}

JsonDoc::JsonDoc() : impl_(std::make_shared<Impl>()) {}
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;
JsonDoc::JsonDoc(const JsonDoc&) = default;
JsonDoc& JsonDoc::operator=(const JsonDoc&) = default;

const Json& JsonDoc::root() const { return impl_->root; }

bool JsonDoc::repeated(const std::string& path, std::string_view key) const {
  return impl_->repeated.contains(std::pair<std::string, std::string>(path, key));
}

JsonDoc JsonDoc::member_doc(std::string_view key) const {
  auto impl = std::make_shared<Impl>();
  auto found = impl_->root.find(key);
  if (found != impl_->root.end()) impl->root = *found;
  std::string prefix = child_path({}, key);
  for (const auto& [path, repeated_key] : impl_->repeated) {
    if (path == prefix || path.starts_with(prefix + kSeparator)) {
      impl->repeated.emplace(path.substr(prefix.size()), repeated_key);
    }
  }
  JsonDoc doc;
  doc.impl_ = std::move(impl);
  return doc;
}

JsonIn::JsonIn(const JsonDoc& doc, const Json& value, std::string path)
    : doc_(&doc), value_(&value), path_(std::move(path)) {}

JsonIn::JsonIn(const JsonDoc& doc) : JsonIn(doc, doc.root(), {}) {}

bool JsonIn::is_null() const { return value_->is_null(); }
bool JsonIn::is_object() const { return value_->is_object(); }

std::optional<JsonIn> JsonIn::member(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  auto found = value_->find(key);
  if (found == value_->end()) return std::nullopt;
  return JsonIn(*doc_, *found, child_path(path_, key));
}

bool JsonIn::repeated(std::string_view key) const { return doc_->repeated(path_, key); }

Read<std::size_t> JsonIn::array_size(std::string_view expected) const {
  if (!value_->is_array()) return tl::make_unexpected(invalid_type(expected));
  return value_->size();
}

JsonIn JsonIn::element(std::size_t index) const {
  return JsonIn(*doc_, (*value_)[index], child_path(path_, std::to_string(index)));
}

std::string JsonIn::invalid_type(std::string_view expected) const {
  return fmt::format("invalid type: {}, expected {}", describe(*value_), expected);
}

Read<std::int64_t> read_i64(const JsonIn& in) { return read_integer<std::int64_t>(in, "i64"); }
Read<std::uint32_t> read_u32(const JsonIn& in) { return read_integer<std::uint32_t>(in, "u32"); }
Read<std::uint64_t> read_u64(const JsonIn& in) { return read_integer<std::uint64_t>(in, "u64"); }

Read<double> read_f64(const JsonIn& in) {
  if (!in.value().is_number()) return tl::make_unexpected(in.invalid_type("f64"));
  return in.value().get<double>();
}

Read<bool> read_bool(const JsonIn& in) {
  if (!in.value().is_boolean()) return tl::make_unexpected(in.invalid_type("a boolean"));
  return in.value().get<bool>();
}

Read<std::string> read_string(const JsonIn& in) {
  if (!in.value().is_string()) return tl::make_unexpected(in.invalid_type("a string"));
  return in.value().get<std::string>();
}

Read<std::size_t> read_variant(const JsonIn& in, std::string_view enum_name,
                               std::span<const std::string_view> names) {
  const Json& v = in.value();
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1) {
    name = v.begin().key();
  } else {
    return tl::make_unexpected(in.invalid_type(fmt::format("enum {}", enum_name)));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return tl::make_unexpected(
      fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

Read<RecordIn> RecordIn::open(const JsonIn& in, std::string_view record_name,
                              std::span<const std::string_view> fields) {
  const Json& v = in.value();
  if (v.is_array()) {
    if (v.size() != fields.size()) {
      return tl::make_unexpected(
          fmt::format("invalid length {}, expected struct {} with {} elements", v.size(),
                      record_name, fields.size()));
    }
    return RecordIn(in, fields, true);
  }
  if (!v.is_object()) {
    return tl::make_unexpected(in.invalid_type(fmt::format("struct {}", record_name)));
  }
  // Repeated keys are reported in document order, like the reader that meets the second one.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::string_view field : fields) {
      if (field == it.key() && in.repeated(field)) {
        return tl::make_unexpected(fmt::format("duplicate field `{}`", field));
      }
    }
  }
  return RecordIn(in, fields, false);
}

std::optional<JsonIn> RecordIn::locate(std::size_t index) const {
  if (positional_) return in_.element(index);
  return in_.member(fields_[index]);
}

std::string RecordIn::missing(std::size_t index) const {
  return fmt::format("missing field `{}`", fields_[index]);
}

}  // namespace quib::json
