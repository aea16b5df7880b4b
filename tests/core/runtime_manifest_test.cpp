/*
 * Checks the built-in runtime manifest, its JSON form, the hashing of files and the texts of
 * updater errors. The manifest cases start from the one object that runtime01() returns by
 * reference, and copy it before changing anything, so what one case does can't reach the next.
 * Nothing is downloaded: URLs and digests are compared as text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Json.h"
#include "core/RuntimeManifest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::core::ComponentSpec;
using kelmar::core::RuntimeManifest;
using kelmar::core::RuntimeUpdaterError;
namespace RuntimeUpdater = kelmar::core::RuntimeUpdater;

TEST(RuntimeManifest, BuiltInLayout) {
  const auto& m = RuntimeManifest::runtime01();
  EXPECT_EQ(m.id, "0.1");
  EXPECT_EQ(m.displayName, "Kelmar Runtime 0.1");
  EXPECT_TRUE(m.fonts.empty());
  EXPECT_EQ(RuntimeUpdater::runtimeRoot(m, "/r"), fs::path("/r/0.1"));
  EXPECT_EQ(m.wine.unpackPath, "wine");
  EXPECT_EQ(m.dxvk.unpackPath, "dxvk");
  EXPECT_EQ(m.moltenvk.unpackPath, "moltenvk");
  EXPECT_EQ(m.moltenvk.name, "KhronosGroup/MoltenVK");
  EXPECT_EQ(m.moltenvk.downloadURL,
            "https://github.com/KhronosGroup/MoltenVK/releases/download/v1.4.1/MoltenVK-macos.tar");
  for (const ComponentSpec* spec : {&m.wine, &m.dxvk, &m.moltenvk}) {
    SCOPED_TRACE(spec->name);
    // A SHA-256 digest is 32 bytes, so 64 hex digits. Lower case matters as well: sha256Hex gives
    // lower-case digits, and an upper-case digest would differ from them as text.
    EXPECT_EQ(spec->sha256.size(), 64u);
    EXPECT_EQ(spec->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(spec->downloadURL.rfind("https://", 0), 0u);
  }
  EXPECT_NE(m.wine.downloadURL.find("/11.8/wine-devel-11.8-osx64.tar.xz"), std::string::npos);
  EXPECT_NE(m.dxvk.downloadURL.find("/v1.10.3-20230507-repack/dxvk-macOS-async-v1.10.3-20230507-repack-builtin.tar.gz"),
            std::string::npos);
}

TEST(RuntimeManifest, EqualityCoversEveryField) {
  const auto& builtIn = RuntimeManifest::runtime01();
  // Without this line the checks below would also pass for a comparison that calls everything
  // different.
  EXPECT_EQ(RuntimeManifest(builtIn), builtIn);
  // The digest change picks whichever of 'a' and 'b' is not already the first digit, so it alters
  // the text whatever the built-in digest is.
  std::vector<std::function<void(RuntimeManifest&)>> changes = {
      [](RuntimeManifest& m) { m.dxvk.version = "v2"; },
      [](RuntimeManifest& m) { m.wine.sha256[0] = m.wine.sha256[0] == 'a' ? 'b' : 'a'; },
      [](RuntimeManifest& m) { m.moltenvk.unpackPath = "mvk"; },
      [](RuntimeManifest& m) { m.fonts.push_back(m.wine); },
      [](RuntimeManifest& m) { m.displayName += " "; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // A new copy for each round keeps the changes apart; a difference left from an earlier round
    // would hide a field that the comparison skips.
    RuntimeManifest changed = builtIn;
    changes[i](changed);
    EXPECT_NE(changed, builtIn) << "change " << i;
  }
}

TEST(RuntimeManifest, JsonFormRequiresEveryKeyAndIgnoresUnknownOnes) {
  RuntimeManifest withFont = RuntimeManifest::runtime01();
  // The built-in font list is empty. With one component in it the round trip covers list elements
  // too, and fonts[0] below exists to be damaged.
  withFont.fonts.push_back(withFont.dxvk);
  const nlohmann::json encoded = withFont;
  EXPECT_EQ(encoded.get<RuntimeManifest>(), withFont);

  nlohmann::json extra = encoded;
  extra["future"] = 1;
  extra["wine"]["future"] = true;
  EXPECT_EQ(extra.get<RuntimeManifest>(), withFont);

  for (const char* key : {"id", "displayName", "wine", "dxvk", "moltenvk", "fonts"}) {
    nlohmann::json missing = encoded;
    missing.erase(key);
    EXPECT_ANY_THROW(missing.get<RuntimeManifest>()) << key;
  }
  for (const char* key : {"name", "version", "downloadURL", "sha256", "unpackPath"}) {
    nlohmann::json missing = encoded;
    missing["moltenvk"].erase(key);
    EXPECT_ANY_THROW(missing.get<RuntimeManifest>()) << key;
    // The missing key is tried in a direct component and the wrong type in a list element, so both
    // places are shown to be strict. A number where text belongs must throw, not be converted.
    nlohmann::json wrongType = encoded;
    wrongType["fonts"][0][key] = 7;
    EXPECT_ANY_THROW(wrongType.get<RuntimeManifest>()) << key;
  }
}

TEST(RuntimeUpdater, Sha256HexOfFiles) {
  kelmar::testing::TempDir temp;
  kelmar::testing::writeFile(temp / "empty", "");
  kelmar::testing::writeFile(temp / "abc", "abc");
  // An empty file is valid input with a digest of its own, while a file that can't be opened
  // throws.
  EXPECT_EQ(RuntimeUpdater::sha256Hex(temp / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(RuntimeUpdater::sha256Hex(temp / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(RuntimeUpdater::sha256Hex(temp / "missing"), kelmar::PosixError);
}

TEST(RuntimeUpdaterError, Texts) {
  EXPECT_EQ(RuntimeUpdaterError::sha256Mismatch("wine", "a", "b").description(),
            "Runtime component wine failed sha256 check. Expected a, got b");
  EXPECT_EQ(RuntimeUpdaterError::downloadFailed("timeout").description(), "Runtime download failed: timeout");
  EXPECT_EQ(RuntimeUpdaterError::unpackFailed("dxvk", "bad tar").description(),
            "Runtime component dxvk failed to unpack: bad tar");
  EXPECT_EQ(RuntimeUpdaterError::invalidManifest("no id").description(), "Runtime manifest is invalid: no id");
  // The two errors differ just in the digest that was found, so that value takes part in the
  // comparison.
  EXPECT_NE(RuntimeUpdaterError::sha256Mismatch("wine", "a", "b"), RuntimeUpdaterError::sha256Mismatch("wine", "a", "c"));
}
