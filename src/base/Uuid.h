#pragma once
// Random (version 4) UUIDs in the platform's canonical upper-case text form,
// e.g. "1B4E28BA-2FA1-11D2-883F-0016D3CCA427". File names that must not collide take
// one (or its first 8 characters).
#include <string>

namespace kelmar::Uuid {

std::string random();
// The first 8 characters of a fresh UUID: 8 upper-case hexadecimal digits.
std::string randomPrefix8();

}  // namespace kelmar::Uuid
