// The table of embedded interface files, generated at build time by tools/embed_ui.
#pragma once

#include <cstddef>

namespace quib::host {

// One stored file: the path it is served under ("/index.html") and its Brotli-compressed
// contents. 32 bytes on 64-bit targets.
struct EmbeddedFile {
  const char* key;
  size_t key_size;
  const unsigned char* data;
  size_t data_size;
};

// Sorted by key, each key once.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace quib::host
