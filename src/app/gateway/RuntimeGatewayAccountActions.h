#pragma once
// The notice the account card shows after an account action (a verification mail sent
// or refused, a sign-out that could not be recorded). Its title and message are text
// keys, looked up when shown.
#include <string>

namespace kelmar::app::gateway {

struct RuntimeAccountActionNotice {
  std::string id;
  std::string title;
  std::string message;

  static RuntimeAccountActionNotice make(std::string title, std::string message);
  bool operator==(const RuntimeAccountActionNotice&) const = default;
};

}  // namespace kelmar::app::gateway
