// Internal to the emulated backend: the strict XML reader with which the emulated Task Scheduler
// and toast platform take documents, refusing what Windows' own parsers refuse (an unescaped
// "&" or "<", unbalanced tags, a second root, a document type declaration).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::platform::emulated {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values with entities decoded
  std::vector<XmlElement> children;
  std::string text;  // the element's own character data, entities decoded, concatenated

  // The first child of that name, or null.
  const XmlElement* child(std::string_view child_name) const;
  // The first element of that name at any depth below (breadth-first), or null.
  const XmlElement* find(std::string_view descendant_name) const;
  std::optional<std::string> attribute(std::string_view attribute_name) const;
};

inline constexpr std::size_t kMaxXmlBytes = 1024 * 1024;
inline constexpr std::size_t kMaxXmlDepth = 64;

// The root element of a well-formed document: an optional XML declaration, comments and
// processing instructions, exactly one root, elements nested and closed in order, attributes
// quoted and given once, "&" only in the five named entities or a character reference, and only
// characters that XML 1.0 allows (well-formed UTF-8; no controls but tab, line feed and carriage
// return; no U+FFFE or U+FFFF), literal or referenced. Nothing for anything else, for more than
// kMaxXmlBytes or for nesting deeper than kMaxXmlDepth.
std::optional<XmlElement> parse_strict_xml(std::string_view text);

}  // namespace quib::platform::emulated
