#pragma once

#include <stdexcept>
#include <string>

#include <QHostAddress>
#include <QTcpServer>

#include "account/KelmarServiceConfiguration.h"
#include "net/URL.h"

namespace kelmar::testing {

// Points the process's service configuration at a loopback port nobody listens on, so
// the window's own services (the release notes, the forced-update check) fail at once;
// the configuration goes back when this ends, however the test ends.
class UnreachableService {
 public:
  UnreachableService() {
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost)) throw std::runtime_error("no loopback port to close");
    const quint16 port = closed.serverPort();
    closed.close();
    account::KelmarServiceConfiguration::setCurrentForTesting(account::KelmarServiceConfiguration{
        "prod", *net::URL::parse("http://127.0.0.1:" + std::to_string(port) + "/api/"),
        *net::URL::parse("https://kelmar.app/"), "no-reply@mail.kelmar.app", std::nullopt, std::nullopt});
  }
  ~UnreachableService() { account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt); }
  UnreachableService(const UnreachableService&) = delete;
  UnreachableService& operator=(const UnreachableService&) = delete;
};

}  // namespace kelmar::testing
