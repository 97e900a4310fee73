// The table of embedded interface files, generated at build time by tools/embed_ui.
#pragma once

#include <cstddef>

namespace quib::host {

// How an entry holds its file: compressed with Brotli (the Linux build), or stored as it is (the
// Windows build, which carries no Brotli decoder).
enum class EmbeddedForm : unsigned char { Brotli, Stored };

// One embedded file: the path it is served under ("/index.html") and its contents in `form`.
struct EmbeddedFile {
  const char* key;
  size_t key_size;
  const unsigned char* data;
  size_t data_size;
  EmbeddedForm form;
};

// Sorted by key, each key once.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace quib::host
