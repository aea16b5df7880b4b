#pragma once
// The floating advisory panel as a record: what it was asked to show and close, with
// the actions of the card on screen, so tests can press its buttons. Keeps the panel's
// own rule that an advisory with the id already on screen changes nothing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::testing {

class RecordingAdvisoryPanelPresenter : public ui::CompatibilityAdvisoryPanelPresenter {
 public:
  const std::optional<ui::CompatibilityRecipeAdvisory>& currentAdvisory() const override { return current_; }

  void present(const ui::CompatibilityRecipeAdvisory& advisory, std::function<void()> onConfirm,
               std::function<void()> onOpenGame) override {
    if (current_ && current_->id() == advisory.id()) return;
    current_ = advisory;
    onConfirm_ = std::move(onConfirm);
    onOpenGame_ = std::move(onOpenGame);
    events.push_back("present " + advisory.id() + (onOpenGame_ ? " +open" : ""));
  }

  void dismiss() override {
    current_.reset();
    onConfirm_ = nullptr;
    onOpenGame_ = nullptr;
    events.push_back("dismiss");
  }

  bool offersOpenGame() const { return static_cast<bool>(onOpenGame_); }
  // The card's buttons; each copies its action first, since pressing may replace it.
  void confirm() {
    auto action = onConfirm_;
    if (action) action();
  }
  void openGame() {
    auto action = onOpenGame_;
    if (action) action();
  }

  std::vector<std::string> events;

 private:
  std::optional<ui::CompatibilityRecipeAdvisory> current_;
  std::function<void()> onConfirm_;
  std::function<void()> onOpenGame_;
};

}  // namespace kelmar::testing
