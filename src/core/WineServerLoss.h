#pragma once
// Two ways a Wine process fails before anything of its command ran, each with status 1
// and one line of output: its server ended just as it connected, or the page it shares
// with its server could not be mapped. Such a run is worth one more try; any other
// failure is the program's own answer.
// Header-only, so that the tests' own Wine runner, which links no Wine layer, judges a
// run exactly as WineRunner::runProcess does.
#include <cstdint>
#include <string_view>

namespace kelmar::core::WineRunner {

// Whether a run that ended with `status` and wrote exactly `output` is a Wine client
// that lost its server before the server answered its first request: wineserver ends
// on its own a few seconds after its last client, and a client that connected in that
// instant prints "wine client error:<thread>: recvmsg: <reason>", the thread in
// lower-case hex and the reason the C library's text in the client's language.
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

// Whether a run that ended with `status` and wrote exactly `output` is a Wine process
// that could not map the page it shares with its server: the page has a fixed address,
// which nothing reserves without Wine's preloader, so on a loaded machine another
// mapping can take it first. The process then prints one line through Wine's error
// channel, "[<ids>:]err:virtual:<function> wine: failed to map the shared user data:
// <status>" (the ids in hex when WINEDEBUG asks for them), and exits with 1 before any
// of its command ran. WINEDEBUG must leave err+virtual on for the line to show.
inline bool sharedDataNotMapped(int32_t status, std::string_view output) {
  if (status != 1) return false;
  constexpr std::string_view hex = "0123456789abcdef";
  // The process and thread ids, each "<hex>:".
  for (size_t digits = output.find_first_not_of(hex); digits > 0 && digits != std::string_view::npos &&
                                                      output[digits] == ':';
       digits = output.find_first_not_of(hex)) {
    output.remove_prefix(digits + 1);
  }
  constexpr std::string_view channel = "err:virtual:";
  constexpr std::string_view message = " wine: failed to map the shared user data: ";
  if (!output.starts_with(channel)) return false;
  output.remove_prefix(channel.size());
  const size_t function = output.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
  if (function == 0 || function == std::string_view::npos) return false;
  output.remove_prefix(function);
  if (!output.starts_with(message)) return false;
  output.remove_prefix(message.size());
  const size_t code = output.find_first_not_of(hex);
  return code > 0 && code != std::string_view::npos && output.substr(code) == "\n";
}

// Whether Wine failed before any of the command ran, in one of the two ways above: such
// a run is worth one more try.
inline bool failedBeforeTheCommandRan(int32_t status, std::string_view output) {
  return serverLeftBeforeAnswering(status, output) || sharedDataNotMapped(status, output);
}

}  // namespace kelmar::core::WineRunner
