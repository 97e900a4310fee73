// Program names, publishers and folder names as words: the one way they are compared when
// programs are matched with folders, shortcuts and leftovers.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::programs {

// Words that say nothing about which program a name means.
inline constexpr std::array<std::string_view, 62> kNameStopWords = {
    "microsoft", "windows",   "software", "update",  "updater",  "service",     "services",
    "runtime",   "redistributable",      "the",     "for",      "and",         "app",
    "apps",      "tools",     "tool",     "driver",  "drivers",  "setup",       "installer",
    "program",   "programs",  "files",    "data",    "inc",      "llc",         "ltd",
    "corp",      "corporation",          "gmbh",    "co",       "sa",          "sl",
    "x64",       "x86",       "bit",      "version", "edition",  "pro",         "plus",
    "home",      "player",    "manager",  "helper",  "common",   "shared",      "system",
    "desktop",   "client",    "support",  "framework", "host",   "user",        "users",
    "local",     "cache",     "config",   "settings", "de",      "en",          "es",
    "us"};

bool is_name_stop_word(std::string_view word);

// The lower-cased pieces of at least 2 characters made of a-z, 0-9, á, é, í, ó, ú and ñ; every
// other character separates ("WinRAR 6.24 (64-bit)" → winrar, 24, 64, bit).
std::vector<std::string> split_name_words(std::string_view text);

// Take words from the front of `words` until one is no stop word and does not begin with a
// digit, and return it; none when the words run out. `words` is left after the returned word,
// so that callers chain it over several lists.
std::optional<std::string_view> next_significant_word(std::span<const std::string>& words);
// The same for the next word of at least 4 characters that is no stop word (digits allowed).
std::optional<std::string_view> next_long_significant_word(std::span<const std::string>& words);
// The significant words joined without separator (mozilla, firefox, x64 → "mozillafirefox").
std::string join_significant_words(std::span<const std::string> words);

// The text lower-cased and reduced to its Unicode letters and digits ("Foo-Bar 2" → "foobar2").
std::string compact_name(std::string_view text);

}  // namespace quib::programs
