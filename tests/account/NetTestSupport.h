#pragma once
// The loopback service as the account's network tests use it: the process's service
// configuration pointed at it.
#include "account/KelmarServiceConfiguration.h"
#include "support/LoopbackServer.h"

namespace kelmar::account::test {

inline void pointServiceAt(const std::string& baseURL, std::string environment = "prod") {
  KelmarServiceConfiguration configuration{environment,
                                           *net::URL::parse(baseURL),
                                           *net::URL::parse("https://kelmar.app/"),
                                           "no-reply@mail.kelmar.app",
                                           std::nullopt,
                                           std::nullopt};
  KelmarServiceConfiguration::setCurrentForTesting(configuration);
}

}  // namespace kelmar::account::test
