#pragma once
// The Home screen's scenarios for the gallery and the screen tests: the inputs of each
// and a recent games model over fixed run records, answered at once on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "ui/home/HomeRecentGamesModel.h"
#include "ui/home/HomeScreenModel.h"

namespace kelmar::testing {

struct HomeScene {
  const char* name;
  std::function<ui::HomeScreenInputs()> inputs;
  bool withRecentGames = false;
};

const std::vector<HomeScene>& homeScenes();

// A recent games model whose documents are `records`, read and answered on the main
// thread's next turns; artwork is never copied.
std::unique_ptr<ui::HomeRecentGamesModel> recentGamesOver(
    std::vector<history::LocalCompatibilityRunRecord> records);
std::vector<history::LocalCompatibilityRunRecord> sampleRecords();

}  // namespace kelmar::testing
