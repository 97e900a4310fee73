// A small recursive-descent XML reader: enough of XML 1.0 for task definitions and toasts, and
// strict wherever a lenient reader would hide a document that Windows refuses.
#include "platform/emulated/strict_xml.h"

#include <charconv>
#include <deque>

#include "base/text.h"

namespace quib::platform::emulated {
namespace {

// Turns text into a tree of XmlElement values, or into nothing at the first violation.
// parse_strict_xml checks the size and characters of the whole text, then a Reader walks it with
// one cursor, pos_, which its methods move past what they consume. A failure anywhere ends the
// whole parse, so no method puts the cursor back. The finished tree is searched by name, compared
// exactly, prefix and letter case included.
bool is_name_start(char c) {
  auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so names with such characters are
  // taken whole, byte by byte.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the text is well-formed UTF-8 made only of characters XML allows.
bool only_xml_chars(std::string_view text) {
  if (!text::valid_utf8(text)) return false;
  for (char32_t c : text::code_points(text)) {
    if (!text::is_xml_char(c)) return false;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<XmlElement> document() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (text_.substr(pos_).starts_with("<?xml") && !skip_processing_instruction()) {
      return std::nullopt;
    }
    if (!skip_misc()) return std::nullopt;
    if (!at('<')) return std::nullopt;
    // The root counts as depth 1, so kMaxXmlDepth nested elements pass and one more fails.
    auto root = element(1);
    // A second root or stray text stops skip_misc without an error, short of the end; only the
    // comparison of pos_ with the size refuses it.
    if (!root || !skip_misc() || pos_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool starts(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  void skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  bool skip_until(std::string_view end) {
    auto found = text_.find(end, pos_);
    if (found == std::string_view::npos) return false;
    pos_ = found + end.size();
    return true;
  }

  bool skip_processing_instruction() { return skip_until("?>"); }

  // Spaces, comments and processing instructions between the declaration, the root and the end.
  bool skip_misc() {
    while (true) {
      skip_spaces();
      if (starts("<!--")) {
        if (!skip_comment()) return false;
      } else if (starts("<?")) {
        if (!skip_processing_instruction()) return false;
      } else if (starts("<!")) {
        return false;  // a document type declaration
      } else {
        return true;
      }
    }
  }

  bool skip_comment() {
    pos_ += 4;
    // The first "--" after the opening must already be the end, so "<!-- a -- b -->" and a comment
    // closed by "--->" are both refused.
    auto end = text_.find("--", pos_);
    if (end == std::string_view::npos || text_.substr(end).substr(0, 3) != "-->") return false;
    pos_ = end + 3;
    return true;
  }

  std::optional<std::string> name() {
    std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_name_start(text_[pos_])) return std::nullopt;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // An entity or character reference after its "&".
  bool reference(std::string& out) {
    auto end = text_.find(';', pos_);
    // Called with pos_ just after the "&". The limit still fits "#x10FFFF" (8 characters) and
    // stops a bare "&" from pairing with a distant semicolon.
    if (end == std::string_view::npos || end - pos_ > 10) return false;
    std::string_view ref = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (ref == "amp") out.push_back('&');
    else if (ref == "lt") out.push_back('<');
    else if (ref == "gt") out.push_back('>');
    else if (ref == "quot") out.push_back('"');
    else if (ref == "apos") out.push_back('\'');
    else if (ref.starts_with('#')) {
      std::string_view digits = ref.substr(1);
      int base = 10;
      if (digits.starts_with('x')) {
        // from_chars takes no base prefix, so the "x" has to go first: "&#x41;" leaves "41", read
        // in base 16 as 65, the letter A.
        digits.remove_prefix(1);
        base = 16;
      }
      std::uint32_t cp = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      // The pointer check refuses trailing characters, as in "&#12z;", where from_chars would
      // succeed with 12; ec covers overflow.
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return false;
      // The check of the whole text saw only the reference's own characters, so the one it stands
      // for is tested here; "&#0;" fails.
      if (!text::is_xml_char(cp)) return false;
      text::append_utf8(out, cp);
    } else {
      return false;
    }
    return true;
  }

  std::optional<std::string> attribute_value() {
    if (!at('"') && !at('\'')) return std::nullopt;
    char quote = text_[pos_++];
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      char c = text_[pos_++];
      if (c == '<') return std::nullopt;
      if (c == '&') {
        if (!reference(out)) return std::nullopt;
      } else {
        out.push_back(c);
      }
    }
    if (!at(quote)) return std::nullopt;
    ++pos_;
    return out;
  }

  std::optional<XmlElement> element(std::size_t depth) {
    // Each level of nesting is one recursive call, so this also bounds the stack that a document
    // can use.
    if (depth > kMaxXmlDepth) return std::nullopt;
    ++pos_;  // '<'
    XmlElement out;
    auto tag = name();
    if (!tag) return std::nullopt;
    out.name = std::move(*tag);
    while (true) {
      // Noted before the spaces are skipped, because an attribute needs one in front while "/>"
      // and ">" do not: a="1"b="2" is refused at b.
      bool spaced = pos_ < text_.size() && is_space(text_[pos_]);
      skip_spaces();
      if (starts("/>")) {
        pos_ += 2;
        return out;
      }
      if (at('>')) {
        ++pos_;
        break;
      }
      if (!spaced) return std::nullopt;
      auto attr = name();
      if (!attr) return std::nullopt;
      skip_spaces();
      if (!at('=')) return std::nullopt;
      ++pos_;
      skip_spaces();
      auto value = attribute_value();
      if (!value) return std::nullopt;
      if (out.attribute(*attr)) return std::nullopt;
      out.attributes.emplace_back(std::move(*attr), std::move(*value));
    }
    // Content up to the matching end tag.
    while (true) {
      if (pos_ >= text_.size()) return std::nullopt;
      char c = text_[pos_];
      if (c == '&') {
        ++pos_;
        if (!reference(out.text)) return std::nullopt;
      } else if (c == '>' && starts("]]>")) {
        return std::nullopt;
      } else if (c != '<') {
        out.text.push_back(c);
        ++pos_;
      } else if (starts("</")) {
        pos_ += 2;
        auto closing = name();
        skip_spaces();
        if (!closing || *closing != out.name || !at('>')) return std::nullopt;
        ++pos_;
        return out;
      } else if (starts("<!--")) {
        if (!skip_comment()) return std::nullopt;
      } else if (starts("<![CDATA[")) {
        // Moves past the nine characters of the opening. The section is then copied undecoded, so
        // "&amp;" inside it stays five characters.
        pos_ += 9;
        auto end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return std::nullopt;
        out.text.append(text_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (starts("<?")) {
        if (!skip_processing_instruction()) return std::nullopt;
      } else if (starts("<!")) {
        return std::nullopt;
      } else {
        // The cursor stays on "<", which element() steps over itself. Text on both sides of a
        // child is joined: "a<b/>c" gives the text "ac".
        auto child = element(depth + 1);
        if (!child) return std::nullopt;
        out.children.push_back(std::move(*child));
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const XmlElement& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

const XmlElement* XmlElement::find(std::string_view descendant_name) const {
  // Taking from the front and adding children at the back visits level by level, so a shallower
  // match wins over a deeper one that comes earlier in the document. The pointers refer into this
  // element's tree, and so does the result.
  std::deque<const XmlElement*> queue;
  for (const XmlElement& c : children) queue.push_back(&c);
  while (!queue.empty()) {
    const XmlElement* e = queue.front();
    queue.pop_front();
    if (e->name == descendant_name) return e;
    for (const XmlElement& c : e->children) queue.push_back(&c);
  }
  return nullptr;
}

std::optional<std::string> XmlElement::attribute(std::string_view attribute_name) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute_name) return value;
  }
  return std::nullopt;
}

std::optional<XmlElement> parse_strict_xml(std::string_view text) {
  // The size is tested first, so an oversized text is never scanned. Reader relies on the
  // character check, since it copies literal bytes without looking at them again.
  if (text.size() > kMaxXmlBytes || !only_xml_chars(text)) return std::nullopt;
  return Reader(text).document();
}

}  // namespace quib::platform::emulated
