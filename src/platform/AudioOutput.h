#pragma once
// The host's default sound output as the sound server describes it: PipeWire (through
// its PulseAudio interface) or PulseAudio, asked with `pactl --format=json`. The
// device's bus and active port become the four-character codes the diagnostics record:
// the transport ('bltn' built-in, 'usb ', 'blue' Bluetooth, 'hdmi' HDMI or DisplayPort)
// and the data sources ('ispk' speaker, 'hdpn' headphones). The tool itself is run by
// the caller's runner, so a hung sound server is bounded where the caller decides.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::platform::AudioOutput {

inline constexpr std::uint32_t code(const char (&text)[5]) {
  return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

inline constexpr std::uint32_t kBuiltIn = code("bltn");
inline constexpr std::uint32_t kUSB = code("usb ");
inline constexpr std::uint32_t kBluetooth = code("blue");
inline constexpr std::uint32_t kHDMI = code("hdmi");
inline constexpr std::uint32_t kUnknownTransport = code("unkn");
inline constexpr std::uint32_t kSpeaker = code("ispk");
inline constexpr std::uint32_t kHeadphones = code("hdpn");

struct Device {
  std::uint32_t transportType = kUnknownTransport;
  std::optional<std::vector<std::uint32_t>> dataSources;  // absent when no port is known
  bool operator==(const Device&) const = default;
};

// Runs pactl with the given arguments and returns its standard output, or nothing.
using PactlRunner = std::function<std::optional<std::string>(const std::vector<std::string>& arguments)>;

// The default sink of the two answers (`info`, then `list sinks`); absent when either
// is not JSON of that shape, no default sink is named or no sink has its name.
std::optional<Device> fromPactl(std::string_view info, std::string_view sinks);

// Asks `pactl --format=json info` and `list sinks` through the runner; absent when either
// gives nothing or fromPactl finds no default sink.
std::optional<Device> defaultOutput(const PactlRunner& run);

// The first executable "pactl" in the folders of PATH; absent when none is there.
std::optional<std::filesystem::path> pactlPath();

}  // namespace kelmar::platform::AudioOutput
