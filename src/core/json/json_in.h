// Reading JSON input: a bounded parser that remembers every key given twice in an object (the
// JSON library keeps only the last value) and, when asked, where each value ends in the text,
// views into the parsed document, and the readers of the argument types, each of which gives
// the reason of a mismatch as its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace quib::json {

// A value read from JSON, or the reason it could not be read ("invalid type: …",
// "missing field `…`", "duplicate field `…`", …).
template <class T>
using Read = tl::expected<T, std::string>;

// How deep values may nest in one JSON text: far beyond any command's arguments, and shallow
// enough that every recursive walk of a parsed document (copies, writers) stays small.
inline constexpr std::size_t kMaxJsonDepth = 128;
// The parser's reason for a text that nests deeper than kMaxJsonDepth.
std::string too_deep_reason();

// Whether a parsed document remembers where each of its values ends in the text.
enum class Positions { Skip, Keep };

// Whether the reasons readers give about a document's values may quote them (`string "x"`,
// "integer `3`", "unknown variant `x`"): the user's own arguments and the program's own texts
// may; a service's reply may carry a secret, so reasons about it name the kind of value only
// ("string", "integer", "unknown variant").
enum class Echo { Values, KindOnly };

// A parsed JSON document with the keys that some object of it holds more than once, and the
// text of integers too large for 64 bits (the JSON library keeps those as floating point).
class JsonDoc {
 public:
  // Parses `text` as exactly one JSON value. Fails with the parser's description (its position
  // and kind, never a piece of the text: the token the parser stopped at may be a secret), for a
  // NUL byte anywhere in the text (the library would take it for the end of the input and ignore
  // what follows), and for arrays or objects nested deeper than kMaxJsonDepth, which is
  // refused before any deeper value is built. Time and memory are linear in the text's size.
  // With Positions::Keep every reason a reader gives about a value of the document ends with
  // " at line {} column {}": the line (from 1) and the byte in that line (from 1) of the
  // value's last character, the closing brace of an object that lacks a field.
  static Read<JsonDoc> parse(std::string_view text, Positions positions = Positions::Skip,
                             Echo echo = Echo::Values);
  // The JSON null.
  JsonDoc();
  ~JsonDoc();
  JsonDoc(JsonDoc&&) noexcept;
  JsonDoc& operator=(JsonDoc&&) noexcept;
  JsonDoc(const JsonDoc&);
  JsonDoc& operator=(const JsonDoc&);

  const nlohmann::ordered_json& root() const;
  // Whether some object anywhere in the parsed text held one key more than once.
  bool has_repeated_keys() const;
  // The document of the member `key` of the root object (which must hold it). It shares the
  // parsed text with this one; nothing is copied.
  JsonDoc member_doc(std::string_view key) const;

  struct Impl;

 private:
  friend class JsonIn;
  JsonDoc(std::shared_ptr<const Impl> impl, const nlohmann::ordered_json* root,
          const void* container, std::size_t index);

  std::shared_ptr<const Impl> impl_;
  const nlohmann::ordered_json* root_;
  // Where the root value stands in the parsed text: its array or object and its index there
  // (null for the text's own root).
  const void* container_ = nullptr;
  std::size_t index_ = 0;
};

// A place in a JsonDoc: a value and where it stands. Valid while the document lives.
class JsonIn {
 public:
  // The root of `doc`.
  explicit JsonIn(const JsonDoc& doc);

  const nlohmann::ordered_json& value() const { return *value_; }
  bool is_null() const;
  bool is_object() const;
  // The member `key` of an object, nothing when it is not an object or lacks the key.
  std::optional<JsonIn> member(std::string_view key) const;
  // Whether this object held `key` more than once.
  bool repeated(std::string_view key) const;
  // The text of an integer written without fraction or exponent that does not fit 64 bits.
  std::optional<std::string_view> oversized_integer() const;
  // The number of elements of an array, or the "invalid type: …, expected {expected}" reason.
  Read<std::size_t> array_size(std::string_view expected) const;
  JsonIn element(std::size_t index) const;
  // "invalid type: <what this value is>, expected <expected>".
  std::string invalid_type(std::string_view expected) const;
  // What this value is, in the words of the mismatch descriptions ("integer `3`", "map", …;
  // "integer" alone when its document was parsed with Echo::KindOnly).
  std::string describe() const;
  // Whether reasons about this document may quote its values.
  bool echoes_values() const;
  // A reason about this value, followed by " at line {} column {}" when its document keeps
  // positions (see JsonDoc::parse); unchanged otherwise.
  std::string located(std::string reason) const;

 private:
  friend class JsonDoc;
  JsonIn(const JsonDoc& doc, const nlohmann::ordered_json& value, const void* container,
         std::size_t index)
      : doc_(&doc), value_(&value), container_(container), index_(index) {}

  const JsonDoc* doc_;
  const nlohmann::ordered_json* value_;
  const void* container_;
  std::size_t index_;
};

template <class T>
using Reader = Read<T> (*)(const JsonIn&);

// Integers: a number written without fraction or exponent that fits the type; a fraction or an
// exponent (also 5.0) is "invalid type: floating point `5.0`, expected i64", a whole number out
// of range (also one beyond 64 bits) "invalid value: integer `…`, expected i64".
Read<std::int64_t> read_i64(const JsonIn& in);
Read<std::uint32_t> read_u32(const JsonIn& in);
Read<std::uint64_t> read_u64(const JsonIn& in);
// Any JSON number as a 64-bit floating-point value.
Read<double> read_f64(const JsonIn& in);
// true or false only.
Read<bool> read_bool(const JsonIn& in);
// A JSON string (texts and paths).
Read<std::string> read_string(const JsonIn& in);

// null (or a missing member) as nothing, else the base type.
template <class T>
Read<std::optional<T>> read_optional(const JsonIn& in, Reader<T> reader) {
  if (in.is_null()) return std::optional<T>{};
  auto value = reader(in);
  if (!value) return tl::make_unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

// An array whose every element has the element type; the first unfit element decides.
template <class T>
Read<std::vector<T>> read_list(const JsonIn& in, Reader<T> reader) {
  auto size = in.array_size("a sequence");
  if (!size) return tl::make_unexpected(std::move(size).error());
  std::vector<T> out;
  out.reserve(*size);
  for (std::size_t i = 0; i < *size; ++i) {
    auto value = reader(in.element(i));
    if (!value) return tl::make_unexpected(std::move(value).error());
    out.push_back(std::move(*value));
  }
  return out;
}

// read_list as a Reader of its own, for a list argument: list_of<std::int64_t, read_i64>.
template <class T, Reader<T> R>
Read<std::vector<T>> list_of(const JsonIn& in) {
  return read_list(in, R);
}

// One of an enumeration's variants by its index in `names`: the name as a JSON string, or an
// object whose only key is the name. Refuses an unknown name ("unknown variant `…`, expected
// one of `…`") and any other kind of value.
Read<std::size_t> read_variant(const JsonIn& in, std::string_view enum_name,
                               std::span<const std::string_view> names);

// The fields of one record, read from a JSON object by key or from a JSON array by position,
// in the record's key order. Keys the record does not know are ignored.
class RecordIn {
 public:
  // Fails for a value that is neither object nor array, for an array whose length is not the
  // number of fields, and for an object that holds one of the fields twice
  // ("duplicate field `…`").
  static Read<RecordIn> open(const JsonIn& in, std::string_view record_name,
                             std::span<const std::string_view> fields);
  // As open, for a record whose last fields have defaults: an array may also stop after its
  // first `min_elements` values, and the fields it leaves out read as missing.
  static Read<RecordIn> open(const JsonIn& in, std::string_view record_name,
                             std::span<const std::string_view> fields, std::size_t min_elements);

  // The field at `index` of the field list; "missing field `…`" when an object lacks it.
  template <class T>
  Read<T> field(std::size_t index, Reader<T> reader) const {
    auto place = locate(index);
    if (!place) return tl::make_unexpected(missing(index));
    return reader(*place);
  }
  // An optional field: missing or null is nothing.
  template <class T>
  Read<std::optional<T>> optional_field(std::size_t index, Reader<T> reader) const {
    auto place = locate(index);
    if (!place) return std::optional<T>{};
    return read_optional(*place, reader);
  }
  // A field with a default: missing is `fallback`; a value given (null included) must read.
  template <class T>
  Read<T> field_or(std::size_t index, Reader<T> reader, T fallback) const {
    auto place = locate(index);
    if (!place) return fallback;
    return reader(*place);
  }

 private:
  RecordIn(JsonIn in, std::span<const std::string_view> fields, bool positional)
      : in_(std::move(in)), fields_(fields), positional_(positional) {}
  std::optional<JsonIn> locate(std::size_t index) const;
  std::string missing(std::size_t index) const;

  JsonIn in_;
  std::span<const std::string_view> fields_;
  bool positional_;
};

}  // namespace quib::json
