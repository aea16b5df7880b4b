// The minidump reader over dumps built byte by byte: the structure checks, the module
// tables, the faulting module and the two times.
#include <gtest/gtest.h>

#include "MinidumpBuilder.h"
#include "diagnostics/MinidumpReader.h"

namespace kelmar::diagnostics {
namespace {

using testdumps::DumpStreamSpec;
using testdumps::Minidump;
using Date = MinidumpReader::Inspection::Date;

// Builds small crash dumps in memory and checks what MinidumpReader::inspect makes of them.
// gameDump() supplies a well-formed dump with an exception, a process start time and two modules;
// a test alters one part, calls build() for the bytes and inspects those. A damaged header or
// exception stream, or overlapping streams, gives no result at all, while a bad module table still
// gives one, marked truncated. Tests reach into streams by position, so the exception must stay
// first and the start time second.
Minidump gameDump() {
  Minidump dump;
  dump.timestamp = 1'700'000'100;
  dump.streams.push_back({6, testdumps::exceptionStream(0xC0000005, 0x180001A2B)});
  dump.streams.push_back({15, testdumps::miscInfoStream(2, 1'700'000'000)});
  dump.modules = {{0x140000000, 0x10000, "C:\\Steam\\steamapps\\common\\G\\G.exe"},
                  {0x180000000, 0x20000, "C:\\Steam\\steamapps\\common\\G\\D3DMetal.dll"}};
  return dump;
}

TEST(MinidumpReader, SummarisesTheFaultAndTheModules) {
  const auto inspection = MinidumpReader::inspect(gameDump().build());
  ASSERT_TRUE(inspection);
  const auto& summary = inspection->summary;
  EXPECT_EQ(summary.exceptionCode, 0xC0000005u);
  EXPECT_EQ(summary.faultingModule, "D3DMetal.dll");
  // The offset is the fault address less the module's base: 0x180001A2B - 0x180000000 = 0x1A2B.
  EXPECT_EQ(summary.faultingOffset, 0x1A2Bu);
  EXPECT_EQ(summary.moduleCount, 2);
  EXPECT_EQ(summary.modules, (std::vector<std::string>{"G.exe", "D3DMetal.dll"}));
  EXPECT_FALSE(summary.truncated);
  EXPECT_EQ(summary.faultDescription(), "0xC0000005 at D3DMetal.dll+0x1A2B");
  EXPECT_EQ(inspection->modulePaths.front(), "C:\\Steam\\steamapps\\common\\G\\G.exe");
  // The dump's own timestamp and the process start lie 100 seconds apart, so mixing them up would
  // show.
  EXPECT_EQ(inspection->createdAt, Date(std::chrono::seconds(1'700'000'100)));
  EXPECT_EQ(inspection->processStartedAt, Date(std::chrono::seconds(1'700'000'000)));
}

TEST(MinidumpReader, WhatIsNoMinidump) {
  const auto valid = gameDump().build();
  // The fixed header takes 32 bytes, so 31 cannot hold it.
  EXPECT_FALSE(MinidumpReader::inspect(valid.substr(0, 31)));
  auto wrong = valid;
  wrong[0] = 'X';
  EXPECT_FALSE(MinidumpReader::inspect(wrong));

  auto twice = gameDump();
  // A repeated exception stream refuses the whole dump; neither the first nor the last wins.
  twice.streams.push_back({6, testdumps::exceptionStream(1, 2)});
  EXPECT_FALSE(MinidumpReader::inspect(twice.build()));

  auto noException = gameDump();
  noException.streams.erase(noException.streams.begin());
  EXPECT_FALSE(MinidumpReader::inspect(noException.build()));

  auto shortException = gameDump();
  // The exception address fills bytes 24 to 31 of its stream, so a length of 31 cuts off the last
  // byte.
  shortException.streams[0].bytes.resize(31);
  EXPECT_FALSE(MinidumpReader::inspect(shortException.build()));

  // A memory stream over the exception stream's bytes; one that only touches is fine.
  const std::uint32_t exceptionAt = 32 + 12 * 4;
  auto overlapping = gameDump();
  // The header and four directory entries put the exception stream at 32 + 48 = 80. This stream
  // claims bytes 88 to 103, which lie inside it.
  overlapping.streams.push_back({5, std::string(16, '\0'), exceptionAt + 8});
  EXPECT_FALSE(MinidumpReader::inspect(overlapping.build()));
  auto touching = gameDump();
  touching.streams.push_back({5, std::string(), 0, 0});  // an empty stream takes no part
  EXPECT_TRUE(MinidumpReader::inspect(touching.build()));
}

TEST(MinidumpReader, ModuleTablesEndEarlyAndSayTruncated) {
  auto tooMany = gameDump();
  tooMany.declaredModuleCount = 5000;
  auto inspection = MinidumpReader::inspect(tooMany.build());
  ASSERT_TRUE(inspection);
  EXPECT_TRUE(inspection->summary.truncated);
  EXPECT_EQ(inspection->summary.moduleCount, 0);

  auto folderName = gameDump();
  // A path ending in a backslash has no file name, and reading stops there. G.exe before it still
  // counts, but D3DMetal.dll after it is lost, so the fault is described by its bare address.
  folderName.modules.insert(folderName.modules.begin() + 1, {0x190000000, 0x1000, "C:\\Windows\\"});
  inspection = MinidumpReader::inspect(folderName.build());
  ASSERT_TRUE(inspection);
  EXPECT_TRUE(inspection->summary.truncated);
  EXPECT_EQ(inspection->summary.moduleCount, 1);
  EXPECT_FALSE(inspection->summary.faultingModule);
  EXPECT_EQ(inspection->summary.faultDescription(), "0xC0000005 at 0x180001A2B");

  auto beyond = gameDump();
  beyond.modules.clear();
  beyond.streams.push_back({4, std::string(), 0xFFFF0000u, 64});
  inspection = MinidumpReader::inspect(beyond.build());
  ASSERT_TRUE(inspection);
  EXPECT_TRUE(inspection->summary.truncated);
  EXPECT_TRUE(inspection->modulePaths.empty());

  Minidump many = gameDump();
  many.modules.clear();
  for (int i = 0; i < 45; ++i) many.modules.push_back({0x1000000ull * (i + 1), 0x1000, "C:\\m\\" + std::to_string(i) + ".dll"});
  inspection = MinidumpReader::inspect(many.build());
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->summary.moduleCount, 45);
  // Only the list of names is capped, at 40; the count and the full paths still cover all 45.
  EXPECT_EQ(inspection->summary.modules.size(), 40u);
  EXPECT_EQ(inspection->modulePaths.size(), 45u);
}

TEST(MinidumpReader, TheEndOfAModuleIsOutsideItAndTheTimesAreOptional) {
  auto atEnd = gameDump();
  // 0x180000000 + 0x20000 = 0x180020000 is the first address past D3DMetal.dll, so a module's
  // range excludes its end.
  atEnd.streams[0].bytes = testdumps::exceptionStream(0xC0000005, 0x180020000);
  auto inspection = MinidumpReader::inspect(atEnd.build());
  ASSERT_TRUE(inspection);
  EXPECT_FALSE(inspection->summary.faultingModule);

  auto timeless = gameDump();
  timeless.timestamp = 0;
  // The same start time is passed, but with 1 in place of 2 as the first argument it is not
  // reported.
  timeless.streams[1].bytes = testdumps::miscInfoStream(1, 1'700'000'000);
  inspection = MinidumpReader::inspect(timeless.build());
  ASSERT_TRUE(inspection);
  EXPECT_FALSE(inspection->createdAt);
  EXPECT_FALSE(inspection->processStartedAt);
  EXPECT_EQ(inspection->summary.faultingModule, "D3DMetal.dll");
}

}  // namespace
}  // namespace kelmar::diagnostics
