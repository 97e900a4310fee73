// The stored web interface: lookup of an embedded file by the path it is served under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quib::host {

struct Asset {
  std::string bytes;      // the file's contents, decompressed
  std::string_view mime;  // its MIME type, from the extension ("text/html; charset=utf-8", …)
};

// Returns the embedded file served under `path` ("/index.html", "/assets/…"), decompressed;
// "/" and "" are "/index.html". A query or fragment ("?…", "#…") is ignored. Nothing when
// no file has that path or its data cannot be decompressed.
std::optional<Asset> find_asset(std::string_view path);

struct EmbeddedFile;

// The file's contents: a stored entry as it is, a Brotli entry decompressed. Nothing when the
// data cannot be decompressed, or the entry is compressed and this build has no decoder.
std::optional<std::string> contents_of(const EmbeddedFile& file);

// The MIME type for a file name, by its extension; "application/octet-stream" when unknown.
std::string_view mime_for_path(std::string_view path);

// The content security policy of the interface pages, for a host whose own origin is
// `self_origin` (for example "quib://app" or "http://127.0.0.1:8123").
std::string content_security_policy(std::string_view self_origin);

}  // namespace quib::host
