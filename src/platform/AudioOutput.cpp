/*
 * Turns two JSON answers of pactl into one Device. defaultOutput fetches the server information
 * and then the sink list through the caller's runner, and fromPactl picks the sink named by
 * default_sink_name and derives the transport and data source from its active port and bus. A
 * missing or wrongly typed member reads as an empty string, so odd answers end in an absent or
 * unknown result rather than an exception.
 */
#include "platform/AudioOutput.h"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/Text.h"

namespace kelmar::platform::AudioOutput {

namespace {

using nlohmann::json;

std::optional<json> parsed(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which becomes absent here.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string stringMember(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

bool mentionsDisplayLink(const std::string& text) {
  const std::string lowered = Text::asciiLowercased(text);
  return lowered.find("hdmi") != std::string::npos || lowered.find("displayport") != std::string::npos;
}

// The active port of a sink, when it names one the sink lists.
std::optional<json> activePort(const json& sink) {
  const std::string name = stringMember(sink, "active_port");
  if (name.empty()) return std::nullopt;
  const auto ports = sink.find("ports");
  if (ports == sink.end() || !ports->is_array()) return std::nullopt;
  for (const json& port : *ports)
    if (stringMember(port, "name") == name) return port;
  return std::nullopt;
}

// What a port feeds, from its type (newer servers) and else its name.
std::optional<std::uint32_t> dataSource(const json& port) {
  // The name is tried when the type names neither kind: type "Analog" with name
  // "analog-output-headphones" still gives kHeadphones.
  for (const char* key : {"type", "name"}) {
    const std::string text = Text::asciiLowercased(stringMember(port, key));
    if (text.find("headphone") != std::string::npos) return kHeadphones;
    if (text.find("speaker") != std::string::npos) return kSpeaker;
  }
  return std::nullopt;
}

std::uint32_t transport(const json& sink, const std::optional<json>& port) {
  // The port is asked before the bus, because an HDMI output on a PCI card has bus "pci" and would
  // otherwise count as built-in.
  if (port && (mentionsDisplayLink(stringMember(*port, "type")) || mentionsDisplayLink(stringMember(*port, "name"))))
    return kHDMI;
  const auto properties = sink.find("properties");
  const std::string bus =
      properties != sink.end() ? Text::asciiLowercased(stringMember(*properties, "device.bus")) : std::string{};
  if (bus == "pci") return kBuiltIn;
  if (bus == "usb") return kUSB;
  if (bus == "bluetooth") return kBluetooth;
  return kUnknownTransport;
}

}  // namespace

std::optional<Device> fromPactl(std::string_view info, std::string_view sinks) {
  const auto server = parsed(info);
  const auto list = parsed(sinks);
  if (!server || !list || !list->is_array()) return std::nullopt;
  const std::string defaultSink = stringMember(*server, "default_sink_name");
  if (defaultSink.empty()) return std::nullopt;
  for (const json& sink : *list) {
    // An element that is not an object reads as an empty name and is skipped, since defaultSink is
    // not empty here.
    if (stringMember(sink, "name") != defaultSink) continue;
    const auto port = activePort(sink);
    Device device;
    device.transportType = transport(sink, port);
    if (port) {
      // A known port sets the list even when it stays empty, as for a line output; absent means
      // that no active port was found.
      device.dataSources.emplace();
      if (const auto source = dataSource(*port)) device.dataSources->push_back(*source);
    }
    return device;
  }
  return std::nullopt;
}

std::optional<Device> defaultOutput(const PactlRunner& run) {
  const auto info = run({"--format=json", "info"});
  if (!info) return std::nullopt;
  const auto sinks = run({"--format=json", "list", "sinks"});
  if (!sinks) return std::nullopt;
  return fromPactl(*info, *sinks);
}

std::optional<std::filesystem::path> pactlPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string_view folders(path);
  std::size_t start = 0;
  // For "/a:/b" (size 5) start takes the values 0, 3 and 6, and 6 ends the loop. Empty entries are
  // skipped.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    const std::string_view folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / "pactl";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace kelmar::platform::AudioOutput
