#pragma once
// A release-notes feed for the gateway view's tests: it records each call in order and
// answers a snapshot the test sets.
#include <optional>
#include <string>
#include <vector>

#include "ui/gateway/SteamGatewayViewInputs.h"

namespace kelmar::testing {

struct RecordingReleaseNotes final : ui::GatewayReleaseNotes {
  // "load <maxAge>", "load none", "load <locale> <maxAge>", "refresh", "seen", in order.
  std::vector<std::string> calls;
  bool badge = false;
  ui::ReleaseNotesSnapshot published;

  void loadIfNeeded(std::optional<double> maxAge) override {
    calls.push_back(maxAge ? "load " + std::to_string(int(*maxAge)) : "load none");
  }
  void loadIfNeeded(const std::string& locale, double maxAge) override {
    calls.push_back("load " + locale + " " + std::to_string(int(maxAge)));
  }
  void refresh() override { calls.push_back("refresh"); }
  void markReleaseNotesSeen() override { calls.push_back("seen"); }
  bool showsNewBadge() const override { return badge; }
  ui::ReleaseNotesSnapshot snapshot() const override { return published; }
};

}  // namespace kelmar::testing
