// The Wine kit's part of the test main: Wine processes outlive the test that started them
// and would write into a removed folder again (menus, registry) unless their server goes
// first.
#include "support/TestProcessHooks.h"
#include "support/WineTestKit.h"

namespace kelmar::testing::WineTestKit {
namespace {

[[maybe_unused]] const bool kRegistered =
    detail::addProcessHooks({nullptr, [](const std::filesystem::path& folder) { stopServersUnder(folder); }});

}  // namespace
}  // namespace kelmar::testing::WineTestKit
