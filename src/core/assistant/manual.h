// The built-in manual of the product that the assistant's prompt carries, and the choice of the
// sections that fit a question.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quib::assistant {

// The manual: 18 sections, each starting with a line "## " + title, separated by one line
// break before the next "## ". The first section is the product summary.
std::string_view assistant_manual_text();

// The text split at every "\n## " with the leading "## " of the first piece removed: each
// section is its title line and its text. Views into `manual`.
std::vector<std::string_view> split_manual_sections(std::string_view manual);

// The manual's excerpt for the (trimmed) question: "## " + the summary + "\n", then "\n## " +
// each of the three sections that score highest + "\n". A question's words of 4 characters or
// more, lower-cased and folded, without trailing "s", are its keywords; each keyword earns a
// section 2 points when its title holds it and 1 when the section does; sections that score 0
// are left out, equal scores keep the manual's order. Never fails.
std::string assistant_manual(std::string_view question);

}  // namespace quib::assistant
