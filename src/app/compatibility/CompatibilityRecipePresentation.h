#pragma once
// A game's recipe standing as the library shows it; the value lives with the game's
// page, which shows it in its recipe row.
#include "ui/detail/CompatibilityRecipePresentation.h"

namespace kelmar::app::compatibility {

using CompatibilityRecipePresentation = ui::CompatibilityRecipePresentation;

}  // namespace kelmar::app::compatibility
