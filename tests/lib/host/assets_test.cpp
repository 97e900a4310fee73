// Tests of the embedded interface files: lookup, decompression and MIME types.
#include "lib/host/assets.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/host/embedded_files.h"

namespace quib::host {
namespace {

// Looks up the interface files built into the program and checks their content and MIME type. A
// request path goes through find_asset, which drops a query or fragment, treats the root as the
// index page and returns the decompressed bytes with their type. The table of embedded files is
// also walked directly, so that each stored key is looked up once.
TEST(Assets, IndexIsServedForRootAndItsOwnPath) {
  for (const char* path : {"/", "", "/index.html", "/index.html?x=1", "/#token=abc"}) {
    SCOPED_TRACE(path);
    std::optional<Asset> asset = find_asset(path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->mime, "text/html; charset=utf-8");
    EXPECT_NE(asset->bytes.find("<html lang=\"es\">"), std::string::npos);
    EXPECT_NE(asset->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  }
}

TEST(Assets, EveryStoredFileDecompressesWithItsType) {
  // The counts of files, scripts and fonts are exact, so adding or removing an interface file
  // means changing them here.
  ASSERT_EQ(kEmbeddedFileCount, 13u);
  int scripts = 0;
  int fonts = 0;
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const std::string key(kEmbeddedFiles[i].key, kEmbeddedFiles[i].key_size);
    SCOPED_TRACE(key);
    if (i > 0) {
      // Strictly ascending keys also rule out duplicates.
      EXPECT_LT(std::string(kEmbeddedFiles[i - 1].key, kEmbeddedFiles[i - 1].key_size), key);
    }
    std::optional<Asset> asset = find_asset(key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_FALSE(asset->bytes.empty());
    // This is the type given to unknown extensions, so a stored file must not end up with it.
    EXPECT_NE(asset->mime, "application/octet-stream");
    if (asset->mime == "text/javascript; charset=utf-8") ++scripts;
    if (asset->mime.substr(0, 5) == "font/") ++fonts;
  }
  EXPECT_EQ(scripts, 2);
  EXPECT_EQ(fonts, 8);
  std::optional<Asset> icon = find_asset("/quib-icon.svg");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->mime, "image/svg+xml");
  EXPECT_NE(icon->bytes.find("fill=\"#2F3FD0\""), std::string::npos);
}

TEST(Assets, UnknownPathsAreNotFound) {
  // The match is exact: a missing leading slash, another case or a folder finds nothing.
  for (const char* path : {"/nada", "/index.htm", "index.html", "/assets/", "/INDEX.HTML"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find_asset(path).has_value());
  }
}

TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/a.html", "text/html; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.woff", "font/woff"},
      {"/a.woff2", "font/woff2"},
      {"/a.svg", "image/svg+xml"},
      {"/a.bin", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  // "/js" has no dot, so its name does not count as an extension.
  for (const Case& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

}  // namespace
}  // namespace quib::host
