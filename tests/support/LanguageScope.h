#pragma once
// The interface language a test chooses, put back to the default when the scope ends.
#include <string>

#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"

namespace kelmar::testing {

class LanguageScope {
 public:
  LanguageScope() = default;
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;
  ~LanguageScope() {
    platform::UserDefaults::standard().remove(key());
    localization::KelmarLanguagePreference::clearCacheForTesting();
  }
  void choose(const std::string& language) {
    platform::UserDefaults::standard().set(key(), language);
    localization::KelmarLanguagePreference::clearCacheForTesting();
  }

 private:
  static std::string key() { return std::string(localization::KelmarLanguagePreference::kDefaultsKey); }
};

}  // namespace kelmar::testing
