// The localization floor's part of the test main: as in the application, URL errors
// describe themselves in the interface language.
#include "localization/L10n.h"
#include "net/URLSession.h"
#include "support/TestProcessHooks.h"

namespace kelmar::testing {
namespace {

[[maybe_unused]] const bool kRegistered =
    detail::addProcessHooks({[] { net::URLError::setTextLookup(&localization::L10n::tr); }, nullptr});

}  // namespace
}  // namespace kelmar::testing
