// Reading JSON input with repeated keys detected while parsing, in time and memory linear in
// the text: each open object keeps a hash table of its keys, and what is recorded about a value
// is keyed by its container's address, which stays put while the document grows. Positions are
// taken from an iterator that tells how many bytes the library's lexer has read.
#include "core/json/json_in.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <utility>

namespace quib::json {

using Json = nlohmann::ordered_json;

namespace {

// A value's place: its array or object (by the address of the member table) and its index
// there. The text's root has no container.
using Place = std::pair<const void*, std::size_t>;
using Members = Json::object_t::Container;

// An object's members as the vector they are stored in, in their order, by index (the map's
// own operator[] takes a key).
const Members& members_of(const Json& object) { return object.get_ref<const Json::object_t&>(); }

}  // namespace

struct JsonDoc::Impl {
  Json root;
  // The keys that each object held more than once.
  std::unordered_map<const Json::object_t*, std::set<std::string, std::less<>>> repeated;
  // The text of each integer too large for 64 bits, which the library keeps as floating point.
  std::map<Place, std::string> oversized;
  // With Positions::Keep: the byte offset of each value's last character, and the offsets at
  // which the lines after the first begin.
  bool keep_positions = false;
  Echo echo = Echo::Values;
  std::map<Place, std::size_t> ends;
  std::vector<std::size_t> line_starts;

  // Drops what is recorded inside `value`, before it is replaced by a later value of the same
  // key (its tables are freed, and their addresses may come back).
  void forget(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
      const Json* v = pending.back();
      pending.pop_back();
      if (v->is_object()) {
        const Members& members = members_of(*v);
        repeated.erase(&v->get_ref<const Json::object_t&>());
        for (std::size_t i = 0; i < members.size(); ++i) {
          oversized.erase(Place(&members, i));
          ends.erase(Place(&members, i));
          pending.push_back(&members[i].second);
        }
      } else if (v->is_array()) {
        const auto& elements = v->get_ref<const Json::array_t&>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
          oversized.erase(Place(&elements, i));
          ends.erase(Place(&elements, i));
          pending.push_back(&elements[i]);
        }
      }
    }
  }
};

namespace {

// A character iterator over the text that writes how many bytes have been read past each time
// the lexer steps it, which is how far the lexer has read when a value is complete.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* base, const char* at, std::size_t* read)
      : base_(base), at_(at), read_(read) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *read_ = static_cast<std::size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* base_;
  const char* at_;
  std::size_t* read_;
};

// The library's message with the token it stopped at taken out: it quotes that token, a piece
// of the text that may be a secret ("; last read: '\"REFRESH-…'", "number overflow parsing
// '1e999'"). What is left is the position and the kind of the fault.
std::string without_token(std::string message, const std::string& token) {
  for (std::string_view label :
       {std::string_view("; last read: "), std::string_view(" parsing ")}) {
    const std::string quoted = fmt::format("{}'{}'", label, token);
    for (auto at = message.find(quoted); at != std::string::npos; at = message.find(quoted, at)) {
      message.erase(at, quoted.size());
    }
  }
  return message;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Builds the document like the library's own DOM parser, refuses nesting deeper than
// kMaxJsonDepth, and records a key that an object already holds before its value replaces the
// first one (in the first one's position, as the library does).
//
// An open array or object is built in its frame and placed into its parent when it ends; an
// object's member table is made then, at its final size. Every table therefore keeps its
// address from the moment it exists (the library's own object table copies its members, and
// so moves their tables, each time it grows), and what is recorded about a value can be keyed
// by the address of its container.
class DomBuilder final : public nlohmann::json_sax<Json> {
 public:
  // With `read` (the bytes of `text` the lexer has read), the end of every value is recorded.
  DomBuilder(JsonDoc::Impl& out, std::string_view text, const std::size_t* read)
      : out_(out), text_(text), read_(read) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v), true); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v), true); }
  bool number_float(number_float_t v, const string_t& text) override {
    std::size_t index = place(Json(v), true);
    // The library reads an integer beyond 64 bits as floating point; its text is kept so that
    // the integer readers can refuse it as out of range instead of as a fraction.
    if (text.find_first_of(".eE") != std::string::npos) return true;
    if (stack_.empty()) {
      out_.oversized.emplace(Place(nullptr, 0), text);
    } else {
      stack_.back().oversized[index] = text;
    }
    return true;
  }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(v)); }

  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& key) override {
    Frame& frame = stack_.back();
    auto [slot, fresh] = frame.keys.try_emplace(key, frame.members.size());
    if (!fresh) frame.repeated.insert(key);
    frame.key = key;
    frame.slot = slot->second;
    return true;
  }
  bool end_object() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Json value = Json::object();
    auto& table = value.get_ref<Json::object_t&>();
    Members& members = table;
    members.reserve(frame.members.size());
    for (auto& [key, member] : frame.members) members.emplace_back(std::move(key), std::move(member));
    if (!frame.repeated.empty()) out_.repeated[&table] = std::move(frame.repeated);
    for (auto& [index, text] : frame.oversized) {
      out_.oversized.emplace(Place(&members, index), std::move(text));
    }
    for (auto [index, end] : frame.ends) out_.ends.emplace(Place(&members, index), end);
    place(std::move(value));
    return true;
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    const auto& elements = frame.array.get_ref<const Json::array_t&>();
    for (auto& [index, text] : frame.oversized) {
      out_.oversized.emplace(Place(&elements, index), std::move(text));
    }
    for (auto [index, end] : frame.ends) out_.ends.emplace(Place(&elements, index), end);
    place(std::move(frame.array));
    return true;
  }
  bool parse_error(std::size_t, const std::string& token,
                   const nlohmann::detail::exception& e) override {
    error_ = without_token(e.what(), token);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    Json array;                                         // an array's elements so far
    std::vector<std::pair<std::string, Json>> members;  // an object's members so far
    std::unordered_map<std::string, std::size_t> keys;  // their positions
    std::set<std::string, std::less<>> repeated;        // the keys given twice
    std::unordered_map<std::size_t, std::string> oversized;  // by position
    std::unordered_map<std::size_t, std::size_t> ends;       // by position
    std::string key;        // the key whose value comes next
    std::size_t slot = 0;   // and its position
  };

  bool open(bool object) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = too_deep_reason();
      return false;
    }
    Frame& frame = stack_.emplace_back();
    frame.object = object;
    if (!object) frame.array = Json::array();
    return true;
  }

  // The offset of the last character of the value just read. The lexer reads one character
  // past a number (unless the text ends there) before the number is handed over.
  std::size_t end_offset(bool number) const {
    std::size_t last = *read_ - 1;
    if (number && last > 0 && !is_number_char(text_[last])) --last;
    return last;
  }

  // Places a finished value where the parser stands (the root, the pending key of an object,
  // or the end of an array) and returns its position there.
  std::size_t place(Json value, bool number = false) {
    std::optional<std::size_t> end;
    if (read_ != nullptr && *read_ > 0) end = end_offset(number);
    if (stack_.empty()) {
      out_.root = std::move(value);
      if (end) out_.ends[Place(nullptr, 0)] = *end;
      return 0;
    }
    Frame& frame = stack_.back();
    std::size_t index = 0;
    if (frame.object) {
      if (frame.slot < frame.members.size()) {
        out_.forget(frame.members[frame.slot].second);
        frame.oversized.erase(frame.slot);
        frame.members[frame.slot].second = std::move(value);
      } else {
        frame.members.emplace_back(frame.key, std::move(value));
      }
      index = frame.slot;
    } else {
      auto& elements = frame.array.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      index = elements.size() - 1;
    }
    if (end) frame.ends[index] = *end;
    return index;
  }
  bool put(Json value, bool number = false) {
    place(std::move(value), number);
    return true;
  }

  JsonDoc::Impl& out_;
  std::string_view text_;
  const std::size_t* read_;
  std::vector<Frame> stack_;
  std::string error_;
};

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

template <class T>
Read<T> read_integer(const JsonIn& in, std::string_view expected) {
  const Json& v = in.value();
  auto out_of_range = [&] {
    return tl::make_unexpected(
        in.located(fmt::format("invalid value: {}, expected {}", in.describe(), expected)));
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
  if (in.oversized_integer()) return out_of_range();
  return tl::make_unexpected(in.invalid_type(expected));
}

}  // namespace

std::string too_deep_reason() {
  return fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
}

Read<JsonDoc> JsonDoc::parse(std::string_view text, Positions positions, Echo echo) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return tl::make_unexpected(fmt::format("a NUL byte at byte {} is not JSON", nul + 1));
  }
  auto impl = std::make_shared<Impl>();
  impl->echo = echo;
  bool ok = false;
  std::string error;
  if (positions == Positions::Keep) {
    impl->keep_positions = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') impl->line_starts.push_back(i + 1);
    }
    std::size_t read = 0;
    DomBuilder builder(*impl, text, &read);
    const char* base = text.data();
    ok = Json::sax_parse(CountingIterator(base, base, &read),
                         CountingIterator(base, base + text.size(), &read), &builder,
                         nlohmann::detail::input_format_t::json, true, false);
    error = builder.error();
  } else {
    DomBuilder builder(*impl, text, nullptr);
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
    error = builder.error();
  }
  if (!ok) return tl::make_unexpected(std::move(error));
  const Json* root = &impl->root;
  return JsonDoc(std::move(impl), root, nullptr, 0);
}

JsonDoc::JsonDoc() : impl_(std::make_shared<Impl>()), root_(&impl_->root) {}
JsonDoc::JsonDoc(std::shared_ptr<const Impl> impl, const Json* root, const void* container,
                 std::size_t index)
    : impl_(std::move(impl)), root_(root), container_(container), index_(index) {}
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;
JsonDoc::JsonDoc(const JsonDoc&) = default;
JsonDoc& JsonDoc::operator=(const JsonDoc&) = default;

const Json& JsonDoc::root() const { return *root_; }

bool JsonDoc::has_repeated_keys() const { return !impl_->repeated.empty(); }

JsonDoc JsonDoc::member_doc(std::string_view key) const {
  auto member = JsonIn(*this).member(key);
  if (!member) return JsonDoc();
  return JsonDoc(impl_, member->value_, member->container_, member->index_);
}

JsonIn::JsonIn(const JsonDoc& doc) : JsonIn(doc, doc.root(), doc.container_, doc.index_) {}

bool JsonIn::is_null() const { return value_->is_null(); }
bool JsonIn::is_object() const { return value_->is_object(); }

std::optional<JsonIn> JsonIn::member(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  const Members& members = members_of(*value_);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first == key) return JsonIn(*doc_, members[i].second, &members, i);
  }
  return std::nullopt;
}

bool JsonIn::repeated(std::string_view key) const {
  if (!value_->is_object()) return false;
  const auto& all = doc_->impl_->repeated;
  auto found = all.find(&value_->get_ref<const Json::object_t&>());
  return found != all.end() && found->second.contains(key);
}

std::optional<std::string_view> JsonIn::oversized_integer() const {
  if (!value_->is_number_float()) return std::nullopt;
  const auto& all = doc_->impl_->oversized;
  auto found = all.find(Place(container_, index_));
  if (found == all.end()) return std::nullopt;
  return found->second;
}

Read<std::size_t> JsonIn::array_size(std::string_view expected) const {
  if (!value_->is_array()) return tl::make_unexpected(invalid_type(expected));
  return value_->size();
}

JsonIn JsonIn::element(std::size_t index) const {
  const auto& elements = value_->get_ref<const Json::array_t&>();
  return JsonIn(*doc_, elements[index], &elements, index);
}

std::string JsonIn::invalid_type(std::string_view expected) const {
  return located(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

std::string JsonIn::located(std::string reason) const {
  const JsonDoc::Impl& impl = *doc_->impl_;
  if (!impl.keep_positions) return reason;
  auto found = impl.ends.find(Place(container_, index_));
  if (found == impl.ends.end()) return reason;
  const std::size_t offset = found->second;
  // Lines are counted by the line starts at or before the offset; a line feed ends its line.
  const auto& starts = impl.line_starts;
  const auto line = static_cast<std::size_t>(
      std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
  const std::size_t line_begin = line == 0 ? 0 : starts[line - 1];
  return fmt::format("{} at line {} column {}", reason, line + 1, offset - line_begin + 1);
}

bool JsonIn::echoes_values() const { return doc_->impl_->echo == Echo::Values; }

std::string JsonIn::describe() const {
  const Json& value = *value_;
  // A kind alone, or the kind with the value when the document may be quoted.
  auto with = [quote = echoes_values()](std::string_view kind, const std::string& shown) {
    return quote ? fmt::format("{} {}", kind, shown) : std::string(kind);
  };
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return with("boolean", fmt::format("`{}`", value.get<bool>()));
    case Json::value_t::number_integer:
      return with("integer", fmt::format("`{}`", value.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return with("integer", fmt::format("`{}`", value.get<std::uint64_t>()));
    case Json::value_t::number_float:
      if (auto text = oversized_integer()) return with("integer", fmt::format("`{}`", *text));
      return with("floating point", fmt::format("`{}`", float_text(value.get<double>())));
    case Json::value_t::string:
      return with("string", Json(value.get<std::string>()).dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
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
  if (!in.echoes_values()) {
    return tl::make_unexpected(
        in.located(fmt::format("unknown variant, expected one of {}", expected)));
  }
  return tl::make_unexpected(
      in.located(fmt::format("unknown variant `{}`, expected one of {}", name, expected)));
}

Read<RecordIn> RecordIn::open(const JsonIn& in, std::string_view record_name,
                              std::span<const std::string_view> fields) {
  return open(in, record_name, fields, fields.size());
}

Read<RecordIn> RecordIn::open(const JsonIn& in, std::string_view record_name,
                              std::span<const std::string_view> fields,
                              std::size_t min_elements) {
  const Json& v = in.value();
  if (v.is_array()) {
    if (v.size() > fields.size() || v.size() < min_elements) {
      std::string elements = min_elements < fields.size()
                                 ? fmt::format("{} to {}", min_elements, fields.size())
                                 : fmt::format("{}", fields.size());
      return tl::make_unexpected(
          in.located(fmt::format("invalid length {}, expected struct {} with {} elements",
                                 v.size(), record_name, elements)));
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
        return tl::make_unexpected(in.located(fmt::format("duplicate field `{}`", field)));
      }
    }
  }
  return RecordIn(in, fields, false);
}

std::optional<JsonIn> RecordIn::locate(std::size_t index) const {
  if (positional_) {
    if (index >= in_.value().size()) return std::nullopt;
    return in_.element(index);
  }
  return in_.member(fields_[index]);
}

std::string RecordIn::missing(std::size_t index) const {
  return in_.located(fmt::format("missing field `{}`", fields_[index]));
}

}  // namespace quib::json
