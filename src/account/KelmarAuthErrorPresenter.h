#pragma once
// The one sentence shown for any failure of a sign-in step, in the chosen interface
// language at the moment of the call.
#include <exception>
#include <string>
#include <string_view>

namespace kelmar::account::KelmarAuthErrorPresenter {

std::string message(const std::exception_ptr& error);
std::string message(int status, std::string_view serverMessage);

}  // namespace kelmar::account::KelmarAuthErrorPresenter
