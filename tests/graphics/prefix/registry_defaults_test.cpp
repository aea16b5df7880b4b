// Reading values straight from Wine's registry files and exported text, and the
// instance text that tells an item replaced at the same path from the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "graphics/prefix/RegistryDefaults.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;

// As Wine 8 writes user.reg: sections relative to the hive, "\" "[" "]" escaped in
// section names, "\" and '"' in value names, non-ASCII as \x escapes.
constexpr std::string_view kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Wine\\\\DllOverrides] 1702300000\n"
    "#time=1da2f4c5e6b7a80\n"
    "\"*d3d11\"=\"native\"\n"
    "\"C:\\\\Games\\\\Mod\\\\winmm\"=\"native,builtin\"\n"
    "\"quote\\\"name\"=\"builtin\"\n"
    "\"caf\\xe9\"=\"native\"\n"
    "\"Size\"=dword:00000010\n"
    "\"Blob\"=hex:01,02,\\\n"
    "  03,04\n"
    "@=\"default\"\n"
    "\n"
    "[Software\\\\Wine\\\\DllOverrides\\\\Sub] 1702300000\n"
    "\"winmm\"=\"sub\"\n"
    "\n"
    "[Software\\\\Odd\\[x\\]] 1702300000\n"
    "\"v\"=\"bracketed\"\n"
    "\n"
    "[Software\\\\Wine\\\\Empty] 1702300000\n";

TEST(RegistryDefaultsTest, ReadsRawDataOfNamedValueFromRegistryFile) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
  struct Case {
    std::string keyPath;
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {key, "*d3d11", "\"native\""},
      {key, "C:\\Games\\Mod\\winmm", "\"native,builtin\""},
      {key, "c:\\GAMES\\mod\\WINMM", "\"native,builtin\""},  // the registry ignores case
      {key, "quote\"name", "\"builtin\""},
      {key, "caf\xc3\xa9", "\"native\""},
      {key, "CAF\xc3\x89", "\"native\""},
      {key, "Size", "dword:00000010"},
      {key, "Blob", "hex:01,02,\\"},  // only the first physical line
      {key, "", std::nullopt},         // the default value is never looked for
      {key, "winmm", std::nullopt},  // only in the subkey
      {key, "missing", std::nullopt},
      {key + "\\Sub", "winmm", "\"sub\""},
      {"HKEY_CURRENT_USER\\software\\wine\\dlloverrides", "*D3D11", "\"native\""},
      {"hkey_current_user\\Software\\Wine\\DllOverrides", "*d3d11", "\"native\""},
      {"HKCU\\Software\\Wine\\DllOverrides", "*d3d11", std::nullopt},  // only the full root is dropped
      {"Software\\Wine\\DllOverrides", "*d3d11", "\"native\""},
      {"HKEY_CURRENT_USER\\Software\\Odd[x]", "v", "\"bracketed\""},
      {"HKEY_CURRENT_USER\\Software\\Wine\\Empty", "v", std::nullopt},
      {"HKEY_CURRENT_USER\\Software\\Wine\\Missing", "*d3d11", std::nullopt},
      {"HKEY_CURRENT_USER\\Software\\Wine", "*d3d11", std::nullopt},
      // Another root stays part of the path, which user.reg then does not hold.
      {"HKEY_LOCAL_MACHINE\\Software\\Wine\\DllOverrides", "*d3d11", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistryDefaults::data(kUserReg, c.keyPath, c.name), c.expected) << c.keyPath << " / " << c.name;
  }
}

TEST(RegistryDefaultsTest, ReadsSystemRegistryAndCarriageReturnLines) {
  const std::string systemReg =
      "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n\r\n"
      "[Software\\\\NVIDIA Corporation\\\\Global\\\\NGXCore] 1702300000\r\n"
      "\"FullPath\"=\"C:\\\\kelmar\\\\ngx\"\r\n";
  // system.reg is read with paths relative to its hive, as its callers pass them.
  EXPECT_EQ(RegistryDefaults::data(systemReg, "Software\\NVIDIA Corporation\\Global\\NGXCore", "FullPath"),
            "\"C:\\\\kelmar\\\\ngx\"");
  EXPECT_EQ(RegistryDefaults::data(systemReg, "HKEY_LOCAL_MACHINE\\Software\\NVIDIA Corporation\\Global\\NGXCore",
                                   "FullPath"),
            std::nullopt);
  // Every line break counts, empty lines are dropped.
  EXPECT_EQ(RegistryDefaults::data("[A] 1\v\f\"x\"=\"1\"\xC2\x85\"y\"=\"2\"\xE2\x80\xA8\"z\"=\"3\"", "A", "z"), "\"3\"");
  EXPECT_EQ(RegistryDefaults::data("[A] 1\xE2\x80\xA9\"y\"=\"2\"", "A", "y"), "\"2\"");
  EXPECT_EQ(RegistryDefaults::data("", "HKEY_CURRENT_USER\\Software", "x"), std::nullopt);
  // A section header cut short is no section.
  EXPECT_EQ(RegistryDefaults::data("[Software\\\\Wine\n\"x\"=\"y\"\n", "HKEY_CURRENT_USER\\Software\\Wine", "x"),
            std::nullopt);
}

TEST(RegistryDefaultsTest, MapsExportedValuesByLowerCasedName) {
  const std::string exported =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"
      "\"C:\\\\Games\\\\WinMM\"=\"native,builtin\"\r\n"
      "\"c:\\\\games\\\\winmm\"=\"builtin\"\r\n"
      "\"*d3d9\"=\"native\"\r\n"
      "@=\"default\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides\\Sub]\r\n"
      "\"inner\"=\"x\"\r\n";
  const auto values = RegistryDefaults::data(exported, "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides");
  const std::map<std::string, std::string> expected = {
      {"c:\\games\\winmm", "\"builtin\""}, {"*d3d9", "\"native\""}, {"", "\"default\""}};  // the later line wins
  EXPECT_EQ(values, expected);
  EXPECT_TRUE(RegistryDefaults::data(std::nullopt, "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides").empty());
  EXPECT_TRUE(RegistryDefaults::data(exported, "HKEY_CURRENT_USER\\Software\\Other").empty());
}

TEST(RegistryDefaultsTest, InstanceChangesWhenAnItemIsReplacedAtTheSamePath) {
  TempDir temp;
  const fs::path file = temp.path() / "item";
  std::ofstream(file) << "one";
  const std::string first = RegistryDefaults::instance(file);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(RegistryDefaults::instance(file), first);

  // Rewriting in place keeps the item where the file system keeps birth times (the
  // status-change time that stands in elsewhere moves with every write); replacing it
  // by rename makes another.
  std::ofstream(file, std::ios::app) << "two";
  EXPECT_EQ(RegistryDefaults::instance(file), first);
  const fs::path other = temp.path() / "other";
  std::ofstream(other) << "one";
  fs::rename(other, file);
  EXPECT_NE(RegistryDefaults::instance(file), first);

  const fs::path folder = temp.path() / "folder";
  fs::create_directory(folder);
  const std::string folderFirst = RegistryDefaults::instance(folder);
  // Moved aside rather than removed, so its inode stays taken: a freed inode can come
  // back at once with a birth time in the same clock tick.
  fs::rename(folder, temp.path() / "aside");
  fs::create_directory(folder);
  EXPECT_NE(RegistryDefaults::instance(folder), folderFirst);

  EXPECT_EQ(RegistryDefaults::instance(temp.path() / "missing"), "-@0.0");
}

}  // namespace
}  // namespace kelmar::graphics::prefix
