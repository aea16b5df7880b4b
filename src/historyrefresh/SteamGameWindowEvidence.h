#pragma once
// The game window observations and host processes that the run history reads; they
// belong to the game evidence.
#include "evidence/SteamGameWindowObservation.h"
