// The shared graphics module names and the crash-module expression, compiled the way
// the crash classifier compiles it (ICU, case-insensitive).
#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <thread>

#include "library/GraphicsModuleCatalog.h"

using namespace kelmar::library;

namespace {

// Pins the names and the expression the catalog gives out, first by exact value and then by
// running the expression through ICU. The helper searches anywhere in the text, as a crash line
// holds more than a module name, and turns a failed compile into a test failure bearing ICU's
// error name. The last test checks that threads racing for the first use share one string.
bool matches(const std::string& pattern, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);  // the matcher keeps a reference
  icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), input, UREGEX_CASE_INSENSITIVE, status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return matcher.find(status);
}

TEST(GraphicsModuleCatalog, BaseNames) {
  EXPECT_EQ(GraphicsModuleCatalog::crashBaseName("libD3DMetal.dylib"), "d3dmetal");
  EXPECT_EQ(GraphicsModuleCatalog::crashBaseName("winemetal.so"), "winemetal");
  EXPECT_EQ(GraphicsModuleCatalog::crashBaseName("vulkan-1.dll"), "vulkan-1");
  EXPECT_EQ(GraphicsModuleCatalog::crashBaseName("D3D11"), "d3d11");
  // Sorted by byte value, not by number: d3d12 precedes d3d8, and d3d10_1 precedes d3d10core
  // because the underscore sorts before c.
  EXPECT_EQ(GraphicsModuleCatalog::crashModuleBaseNames(),
            (std::vector<std::string>{"d3d10", "d3d10_1", "d3d10core", "d3d11", "d3d12", "d3d8", "d3d9", "d3dmetal",
                                      "d3dshared", "dxgi", "dxmt", "dxvk", "moltenvk", "opengl32", "vulkan-1",
                                      "winemetal"}));
}

TEST(GraphicsModuleCatalog, FragmentMatchesWholeModuleNamesOnly) {
  const std::string& fragment = GraphicsModuleCatalog::crashModuleRegexFragment();
  EXPECT_EQ(fragment,
            "(?<![a-z0-9])(?:lib)?(?:d3d10|d3d10_1|d3d10core|d3d11|d3d12|d3d8|d3d9|d3dmetal|d3dshared|dxgi|dxmt|dxvk|"
            "moltenvk|opengl32|vulkan-1|winemetal)\\.(?:dll|dylib|so)(?![a-z0-9])");
  // The character on either side decides: the plus after d3d11.dll and the backslash before
  // D3D10_1 are no letters or digits, so both match, while the x and 1 touching d3d11.dll block
  // it.
  const struct {
    const char* line;
    bool matches;
  } cases[] = {
      {"Faulting module: libMoltenVK.dylib", true},
      {"crash in d3d11.dll+0x1234", true},
      {"winemetal.so at 0x0", true},
      {"C:\\windows\\system32\\D3D10_1.DLL", true},
      {"xd3d11.dll", false},
      {"1d3d11.dll", false},
      {"d3d11.dllx", false},
      {"d3d11.dll2", false},
      {"d3d13.dll", false},
      {"libfoo.so", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(matches(fragment, c.line), c.matches);
  }
  // d3d10 is tried first, yet the whole name d3d10_1 still matches through its own
  // alternative: the match must end at the extension.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8("d3d10_1.dll");
  icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(fragment), input, UREGEX_CASE_INSENSITIVE, status);
  // Unlike find, matches must consume the whole input, so a hit on part of the name cannot pass.
  ASSERT_TRUE(matcher.matches(status));
}

TEST(GraphicsModuleCatalog, DerivedValuesAreBuiltOnceUnderConcurrentFirstUse) {
  // Sized before the threads start and never resized, so each thread writes its own slot without a
  // lock.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &GraphicsModuleCatalog::crashModuleRegexFragment(); });
  }
  for (auto& t : threads) t.join();
  // Compares addresses, not text: a second build would hold equal text elsewhere.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
