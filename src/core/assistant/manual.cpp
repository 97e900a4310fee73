// Choosing the manual's sections by plain substring search over folded copies: the manual is
// small (17 scored sections), so nothing is indexed or cached.
#include "core/assistant/manual.h"

#include <algorithm>

#include "base/text.h"
#include "core/assistant/phrases.h"

namespace quib::assistant {
namespace {

// Builds a manual excerpt by scoring sections against the question's words. Question, titles and
// sections pass through the same lower-casing and accent folding before they are compared, while
// the excerpt takes the original text. Sections are views into the manual, so its text must
// outlive them.
constexpr std::string_view kSeparator = "\n## ";
constexpr std::string_view kHeading = "## ";

std::string folded_lower(std::string_view text) {
  return fold_accents_for_matching(text::to_lower(text));
}

std::vector<std::string> keywords_of(std::string_view question) {
  std::vector<std::string> keywords;
  for (auto& word : text::split_unicode_whitespace(folded_lower(question))) {
    // The length is tested before the plural "s" goes: "las" is skipped, "fotos" becomes "foto",
    // and "tres" stays as the three-letter keyword "tre".
    if (text::char_count(word) < 4) continue;
    while (word.ends_with('s')) word.pop_back();
    keywords.push_back(std::move(word));
  }
  return keywords;
}

std::string_view title_of(std::string_view section) {
  std::string_view title = section.substr(0, section.find('\n'));
  if (title.ends_with('\r')) title.remove_suffix(1);
  return title;
}

}  // namespace

std::vector<std::string_view> split_manual_sections(std::string_view manual) {
  std::vector<std::string_view> sections;
  while (true) {
    std::size_t at = manual.find(kSeparator);
    // Pushing before the end test gives at least one section even for a text without separators,
    // which is what makes sections.front() valid in assistant_manual.
    sections.push_back(manual.substr(0, at));
    if (at == std::string_view::npos) break;
    manual.remove_prefix(at + kSeparator.size());
  }
  for (auto& section : sections) {
    while (section.starts_with(kHeading)) section.remove_prefix(kHeading.size());
  }
  return sections;
}

std::string assistant_manual(std::string_view question) {
  const auto keywords = keywords_of(question);
  const auto sections = split_manual_sections(assistant_manual_text());
  struct Scored {
    std::string_view section;
    int score = 0;
  };
  std::vector<Scored> scored;
  // Starts at 1 because the summary is always in the excerpt and needs no score.
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const std::string title = folded_lower(title_of(sections[i]));
    const std::string whole = folded_lower(sections[i]);
    int score = 0;
    for (const auto& keyword : keywords) {
      // The title is part of the section, so a keyword found there earns 3 points in all, against
      // 1 for one found only in the text.
      if (title.find(keyword) != std::string::npos) score += 2;
      if (whole.find(keyword) != std::string::npos) score += 1;
    }
    if (score > 0) scored.push_back({sections[i], score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  // When no section scores, the excerpt is just this summary.
  std::string excerpt = std::string(kHeading) + std::string(sections.front()) + "\n";
  for (std::size_t i = 0; i < scored.size() && i < 3; ++i) {
    excerpt += kSeparator;
    excerpt += text::trim_unicode_whitespace(scored[i].section);
    excerpt += "\n";
  }
  return excerpt;
}

}  // namespace quib::assistant
