#pragma once
// The failure of a Wine client whose server ended just as the client connected
// (wineserver ends on its own a few seconds after its last client): the client fails
// before anything of its command ran, exits with 1 and prints one line,
// "wine client error:<thread>: recvmsg: <reason>", the thread in lower-case hex and the
// reason the C library's text in the client's language. Such a run is worth one more
// try; any other failure is the program's own answer.
// Header-only, so that the tests' own Wine runner, which links no Wine layer, judges a
// run exactly as WineRunner::runProcess does.
#include <cstdint>
#include <string_view>

namespace kelmar::core::WineRunner {

// Whether a run that ended with `status` and wrote exactly `output` is a Wine client
// that lost its server before the server answered its first request.
inline bool serverLeftBeforeAnswering(int32_t status, std::string_view output) {
  if (status != 1) return false;
  constexpr std::string_view lead = "wine client error:";
  constexpr std::string_view step = ": recvmsg: ";
  if (!output.starts_with(lead)) return false;
  output.remove_prefix(lead.size());
  const size_t thread = output.find_first_not_of("0123456789abcdef");
  if (thread == 0 || thread == std::string_view::npos) return false;
  output.remove_prefix(thread);
  if (!output.starts_with(step)) return false;
  output.remove_prefix(step.size());
  // One line, nothing after it.
  return output.size() > 1 && output.find('\n') == output.size() - 1;
}

}  // namespace kelmar::core::WineRunner
