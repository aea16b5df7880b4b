/*
 * Filters a recipe's launch options in two passes: a character whitelist, then a search of the
 * lower-cased text for the reserved prefix.
 */
#include "launch/InputSourceRecipeLaunchOptions.h"

#include <algorithm>

namespace kelmar::launch::InputSourceRecipeLaunchOptions {

namespace {

bool isAcceptedOptionCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '.': case '_': case ':': case '=': case '+': case '-': case ' ': case '\t': return true;
    default: return false;
  }
}

}  // namespace

bool accepts(const std::optional<std::string>& launchOptions) {
  if (!launchOptions || launchOptions->empty()) return true;
  // Every byte of a character outside ASCII is refused here, so what follows is ASCII.
  if (!std::all_of(launchOptions->begin(), launchOptions->end(), isAcceptedOptionCharacter)) return false;
  // "--Kelmar-X=1" passes the character check, so the search runs on the lower-cased copy
  // "--kelmar-x=1" and refuses it; adding 32 turns 'A' (65) into 'a' (97).
  std::string lower = *launchOptions;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return lower.find("--kelmar-") == std::string::npos;
}

}  // namespace kelmar::launch::InputSourceRecipeLaunchOptions
