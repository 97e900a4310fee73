// Serves the interface files compiled into the executable, decompressing each Brotli entry on
// lookup. The Windows build embeds its entries stored and has no decoder (QUIB_ASSETS_BROTLI off).
#include "lib/host/assets.h"

#if QUIB_ASSETS_BROTLI
#include <brotli/decode.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/host/embedded_files.h"

namespace quib::host {
namespace {

// A lookup runs through find_asset, which reduces the request path to a table key, finds it by
// binary search and passes the entry to contents_of for a fresh copy of its bytes, while
// mime_for_path labels the result by suffix. Nothing is cached, so a compressed entry is decoded
// again on each request. The search relies on the table staying sorted by key.
// content_security_policy is independent of the table and only builds the policy text around the
// host's origin.
struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
};

#if QUIB_ASSETS_BROTLI
// The whole input is handed over at once, so a decoder asking for more input means truncated data:
// the loop ends and the call fails. `out` is written only on success.
bool decompress(const unsigned char* data, size_t size, std::string& out) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  size_t available_in = size;
  const uint8_t* next_in = data;
  std::string result;
  char buffer[64 * 1024];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    r = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out,
                                      nullptr);
    // The decoder lowers available_out by what it wrote, so the difference is this round's output.
    result.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return false;
  out = std::move(result);
  return true;
}
#endif

}  // namespace

std::optional<std::string> contents_of(const EmbeddedFile& file) {
  switch (file.form) {
    case EmbeddedForm::Stored:
      return std::string(reinterpret_cast<const char*>(file.data), file.data_size);
    case EmbeddedForm::Brotli: {
#if QUIB_ASSETS_BROTLI
      std::string out;
      if (decompress(file.data, file.data_size, out)) return out;
#endif
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view mime_for_path(std::string_view path) {
  for (const MimeEntry& entry : kMimeTypes) {
    // The size check keeps the subtraction below from wrapping for paths shorter than the
    // extension.
    if (path.size() >= entry.extension.size() &&
        path.substr(path.size() - entry.extension.size()) == entry.extension) {
      return entry.mime;
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  // A missing mark gives npos, so the minimum is the earlier mark or the whole path:
  // "/app.js?v=2#top" has them at 7 and 11 and becomes "/app.js".
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* begin = kEmbeddedFiles;
  const EmbeddedFile* end = kEmbeddedFiles + kEmbeddedFileCount;
  const EmbeddedFile* it =
      std::lower_bound(begin, end, path, [](const EmbeddedFile& file, std::string_view key) {
        return std::string_view(file.key, file.key_size) < key;
      });
  // lower_bound gives the first key not less than the path, which may be a different key or the
  // end.
  if (it == end || std::string_view(it->key, it->key_size) != path) return std::nullopt;
  std::optional<std::string> bytes = contents_of(*it);
  if (!bytes) return std::nullopt;
  Asset asset;
  asset.bytes = std::move(*bytes);
  asset.mime = mime_for_path(path);
  return asset;
}

std::string content_security_policy(std::string_view self_origin) {
  // The own origin, the IPC scheme and its local origin, as the interface needs them: the
  // page reaches the core only through the host object, never over the network.
  const std::string self(self_origin);
  const std::string ipc = "ipc: http://ipc.localhost";
  // With no script-src, scripts fall back to default-src, so inline scripts are blocked while
  // inline styles are allowed.
  return "default-src 'self' " + self + " " + ipc + "; img-src 'self' " + self +
         " data: https://*.googleusercontent.com; style-src 'self' " + self +
         " 'unsafe-inline'; font-src 'self' " + self + " data:; connect-src 'self' " + self + " " +
         ipc;
}

}  // namespace quib::host
