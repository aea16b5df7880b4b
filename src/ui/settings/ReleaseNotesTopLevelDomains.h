#pragma once
// Whether a label is a top-level domain: what tells a host name ("kelmar.example",
// "example.com") from a name that only looks like one ("Node.js").
#include <string_view>

namespace kelmar::ui::ReleaseNotesTopLevelDomains {

// `label` in ASCII (an internationalised one in its "xn--" form), lower case.
bool isTopLevelDomain(std::string_view label);

}  // namespace kelmar::ui::ReleaseNotesTopLevelDomains
