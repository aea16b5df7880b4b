// The request exchange's nonce check and the bounded reader of the wrapper's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelmar::launch::D3D12On7GuardService;
using kelmar::launch::InputSourceLaunchWrapper::validNonce;

void writeRequestFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RequestNonce, AcceptsOnlyThirtyTwoLowerCaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(validNonce(good));
  const struct {
    std::string nonce;
    const char* why;
  } refused[] = {
      {good.substr(1), "31 characters"},
      {good + "0", "33 characters"},
      {"0123456789ABCDEF0123456789abcdef", "upper-case hex"},
      {"0123456789abcdef0123456789abcdeg", "not hex"},
      {"", "empty"},
      {std::string("0123456789abcdef0123456789abcde") + '\0', "a NUL byte"},
      {"../456789abcdef0123456789abcdef0", "a path"},
  };
  for (const auto& c : refused) EXPECT_FALSE(validNonce(c.nonce)) << c.why;
}

TEST(RequestFileRead, ReadsRegularUTF8FilesUpToTheLimit) {
  kelmar::testing::TempDir dir;
  writeRequestFileBytes(dir / "exact.req", std::string(160, 'a'));
  writeRequestFileBytes(dir / "over.req", std::string(161, 'a'));
  writeRequestFileBytes(dir / "empty.req", "");
  writeRequestFileBytes(dir / "latin1.req", "caf\xe9\n");
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "exact.req", 160), std::string(160, 'a'));
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "over.req", 160), std::nullopt);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "empty.req", 160), std::string());
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "latin1.req", 160), std::nullopt);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "missing.req", 160), std::nullopt);
}

TEST(RequestFileRead, RefusesLinksFoldersAndPipesWithoutBlocking) {
  kelmar::testing::TempDir dir;
  writeRequestFileBytes(dir / "target.txt", "token\n");
  fs::create_symlink(dir / "target.txt", dir / "link.req");
  fs::create_directory(dir / "folder.req");
  ASSERT_EQ(::mkfifo((dir / "pipe.req").c_str(), 0600), 0);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "link.req", 160), std::nullopt);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "folder.req", 160), std::nullopt);
  // A pipe with no writer would block a plain open for reading forever.
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "pipe.req", 160), std::nullopt);
}

}  // namespace
