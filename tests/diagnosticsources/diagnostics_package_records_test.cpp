// The package's writer helpers, manifest and runtime snapshot: safe file names within
// the file-name limit, the compact folder stamp, the manifest's scope keys and fixed
// flags, the runtime snapshot's keys with and without a runtime (over real files), and
// the sound output codes from the sound server's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "base/Json.h"
#include "base/Text.h"
#include "diagnosticsources/DiagnosticsPackageManifest.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "diagnosticsources/DiagnosticsRuntimeSnapshot.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "platform/AudioOutput.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using nlohmann::json;
using Date = std::chrono::system_clock::time_point;

// A whole second, so that adding 999 milliseconds below stays within the same second and dates
// written without a fraction still compare equal after being read back.
const Date kNow = Date(std::chrono::seconds(1'772'719'629));  // 2026-03-05T14:07:09Z

TEST(DiagnosticsPackageWriting, SafeFileNames) {
  struct Case {
    std::string name;
    std::string safe;
  };
  // A run of replaced characters gives a single hyphen: in the first name the space and the
  // opening bracket become one, and the closing bracket becomes another before the dot. Hyphens at
  // either end are dropped, so a name made only of separators ends up empty. Letters outside ASCII
  // are kept, while a byte that is not valid UTF-8 counts as a separator.
  const std::vector<Case> cases = {
      {"Player Log (1).txt", "Player-Log-1-.txt"},
      {"---a--b---", "a-b"},
      {"游戏日志", "游戏日志"},
      {"steam/logs/content_log.txt", "steam-logs-content_log.txt"},
      {"///", ""},
      {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // a combining mark stays
      {"bad\xFFname", "bad-name"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << c.name;
}

TEST(DiagnosticsPackageWriting, LongNamesAreCutAtAScalarWithinTheFileNameLimit) {
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "ж";  // two bytes each
  // In the plain run each letter starts at an even byte offset, and here at an odd one. Whatever
  // the limit is, one of the two names has a letter lying across it.
  std::string odd = "a" + cyrillic;              // the 200th byte falls inside a letter
  // The third name has a hyphen and ten spaces that shrink to one hyphen. The limit therefore has
  // to be measured on the finished name: cutting the input first would waste bytes on the spaces
  // and leave a result below the lower bound.
  for (const std::string& name : {cyrillic, odd, std::string(150, 'a') + "-" + std::string(10, ' ') + cyrillic}) {
    const std::string safe = safeFileName(name);
    EXPECT_LE(safe.size(), kSafeFileNameByteLimit);
    // Backing up to the start of a two-byte letter costs at most one byte, so a shorter result
    // would mean that more was cut than necessary.
    EXPECT_GE(safe.size(), kSafeFileNameByteLimit - 1);
    EXPECT_TRUE(Text::isValidUTF8(safe)) << safe;
    EXPECT_NE(safe.back(), '-');
    // The package file of such a name can be created.
    TempDir dir;
    // The prefix and the suffix add 18 bytes to the safe name. Linux file systems commonly allow
    // 255 bytes per name, so the limit has to leave room for them.
    const fs::path file = dir / ("100-" + safe + ".redacted.json");
    EXPECT_NO_THROW(writeText("x", file));
    EXPECT_TRUE(fs::exists(file));
  }
}

TEST(DiagnosticsPackageWriting, CompactTimestampAndSortedPrettyJSON) {
  EXPECT_EQ(compactTimestamp(kNow), "20260305T140709Z");
  // The fraction is cut off, not rounded: 999 milliseconds past the ninth second still gives 09.
  EXPECT_EQ(compactTimestamp(kNow + std::chrono::milliseconds(999)), "20260305T140709Z");
  TempDir dir;
  writeJSON(json{{"b", "a/b"}, {"a", 1}}, dir / "x.json");
  // The exact bytes matter here: sorted keys, two spaces of indentation, a space on both sides of
  // the colon, an unescaped slash and no newline at the end. The plain dump of nlohmann::json puts
  // no space before the colon, so it would not match.
  EXPECT_EQ(kelmar::testing::readFile(dir / "x.json"), "{\n  \"a\" : 1,\n  \"b\" : \"a/b\"\n}");
}

TEST(DiagnosticsPackageManifest, ScopeKeysAndFixedFlags) {
  const diagnostics::DiagnosticsRedactor redactor("/home/tester", "tester");
  // Only the build number is supplied. It comes back as kelmarBuild, while kelmarVersion, which
  // has no entry here, is expected to read "dev".
  ManifestHost host{{{"CFBundleVersion", "42"}}, "Debian GNU/Linux 12", "x86_64"};
  diagnostics::SteamDiagnosticsSession ended = diagnostics::SteamDiagnosticsSession::started(diagnostics::SteamDiagnosticsSession::Origin::userLaunch, kNow - std::chrono::hours(1));
  // ending returns the ended session as a value, so the result has to be assigned. The session now
  // runs from 13:07:09 to 13:57:09.
  ended = ended.ending(kNow - std::chrono::minutes(10));
  const diagnostics::SteamDiagnosticsSession open = diagnostics::SteamDiagnosticsSession::started(diagnostics::SteamDiagnosticsSession::Origin::userLaunch, kNow - std::chrono::hours(1));
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.steamAppID = 620;
  run.gameName = "Portal 2";
  run.sourceRecordID = "record-1";
  // Only the recommended backend is set, yet the last case expects backendPlanOverridePolicy as
  // well: a plan's defaults are written too, not just the fields that were filled in.
  DiagnosticsBackendPlanSnapshot plan;
  plan.recommendedBackend = "dxmt";

  // A null pointer means that the manifest is built without that scope. The pointers refer to
  // locals of the test, which outlive the loop.
  struct Case {
    const char* label;
    const diagnostics::SteamDiagnosticsSession* session;
    const history::DiagnosticsCompatibilityRunSnapshot* run;
    const DiagnosticsBackendPlanSnapshot* plan;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // An absent value must leave its key out altogether. A key holding null would still satisfy
  // contains and fail the absent checks.
  const std::vector<Case> cases = {
      {"bare", nullptr, nullptr, nullptr, {},
       {"sessionID", "sessionStartedAt", "sessionEndedAt", "logWindowStart", "logWindowEnd", "compatibilitySteamAppID",
        "compatibilityGameName", "compatibilitySourceRecordID", "backendPlanRecommendedBackend", "backendPlanPolicy",
        "backendPlanDXMTBetaEnabled", "backendPlanProtectedGame", "backendPlanOverridePolicy"}},
      {"ended session", &ended, nullptr, nullptr,
       {"sessionID", "sessionStartedAt", "sessionEndedAt", "logWindowStart", "logWindowEnd"}, {"compatibilityGameName"}},
      {"open session, run and plan", &open, &run, &plan,
       {"sessionID", "logWindowEnd", "compatibilitySteamAppID", "compatibilityGameName", "backendPlanOverridePolicy"},
       {"sessionEndedAt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PackageManifest m = manifest(kNow, c.session, c.run, c.plan, diagnostics::DiagnosticsRedactionSummary{}, false,
                                       diagnostics::LogCollectionMetadata{}, 0, redactor, host);
    const json out = encode(m);
    for (const auto& key : c.present) EXPECT_TRUE(out.contains(key)) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(out.contains(key)) << key;
    EXPECT_EQ(out.at("schemaVersion"), json("1"));
    // The encoded identifier is the same placeholder text in each case, so the expectation can be
    // a constant.
    EXPECT_EQ(out.at("packageID"), json("<uuid>"));
    EXPECT_EQ(out.at("kelmarVersion"), json("dev"));
    EXPECT_EQ(out.at("kelmarBuild"), json("42"));
    EXPECT_EQ(out.at("architecture"), json("x86_64"));
    EXPECT_EQ(out.at("localOnly"), json(true));
    EXPECT_EQ(out.at("uploadEnabled"), json(false));
    EXPECT_EQ(out.at("rawLogsIncluded"), json(false));
    EXPECT_EQ(out.at("redactionReplacementCount"), json(0));
    // These three flags follow from whether the matching pointer was given, not from what it
    // points to.
    EXPECT_EQ(out.at("sessionScoped"), json(c.session != nullptr));
    EXPECT_EQ(out.at("compatibilityRunScoped"), json(c.run != nullptr));
    EXPECT_EQ(out.at("backendPlanIncluded"), json(c.plan != nullptr));
    // Reading the encoded form back must give an equal manifest, both with the optional keys left
    // out and with them present. A field that is added to only one of encode and
    // decodePackageManifest can break this.
    EXPECT_EQ(decodePackageManifest(out), m);
  }
  const json openOut = encode(manifest(kNow, &open, nullptr, nullptr, {}, false, {}, 0, redactor, host));
  EXPECT_EQ(openOut.at("activeSession"), json(true));
  // While a session is open, the log window ends two minutes after the package time: 14:07:09
  // becomes 14:09:09.
  EXPECT_EQ(openOut.at("logWindowEnd"), json("2026-03-05T14:09:09Z"));
  const json endedOut = encode(manifest(kNow, &ended, nullptr, nullptr, {}, false, {}, 0, redactor, host));
  EXPECT_EQ(endedOut.at("activeSession"), json(false));
  // For an ended session the same two minutes are added to its end instead: 13:57:09 becomes
  // 13:59:09, which is before the package time.
  EXPECT_EQ(endedOut.at("logWindowEnd"), json("2026-03-05T13:59:09Z"));
}

// The logs left out for the file limit are counted in the manifest and read back.
TEST(DiagnosticsPackageManifest, TheLogsLeftOutForTheFileLimitAreCounted) {
  diagnostics::LogCollectionMetadata metadata;
  metadata.fileLimitReached = true;
  metadata.omittedFileCount = 3;
  const json encoded = encode(metadata);
  EXPECT_EQ(encoded.at("omittedFileCount"), 3);
  EXPECT_EQ(decodeLogCollectionMetadata(encoded).omittedFileCount, 3);
  // A manifest written without the count must still decode, with zero in its place and no error
  // for the missing key.
  json older = encoded;
  older.erase("omittedFileCount");
  EXPECT_EQ(decodeLogCollectionMetadata(older).omittedFileCount, 0);
}

TEST(DiagnosticsPackageManifest, HostArchitectureIsTheMachinesNotAFixedOne) {
  const ManifestHost host = ManifestHost::current();
  EXPECT_FALSE(host.architecture.empty());
  // The text "unknown" is not accepted as an answer, whatever machine the test runs on. The exact
  // name is compared only in x86_64 builds.
  EXPECT_NE(host.architecture, "unknown");
#if defined(__x86_64__)
  EXPECT_EQ(host.architecture, "x86_64");
#endif
  EXPECT_FALSE(host.systemVersion.empty());
}

// Builds probes that do not depend on the machine: the Wine version probe ignores its path and
// returns the given text, and the other three answer nothing. The text is captured by value
// because the lambda outlives this call.
RuntimeProbes fixedProbes(std::optional<std::string> wineOutput) {
  RuntimeProbes probes;
  probes.wineVersion = [wineOutput](const fs::path&) { return wineOutput; };
  probes.audioOutput = [] { return std::optional<DiagnosticsAudioOutput>(); };
  probes.memory = [] { return std::optional<steam::SystemMemorySnapshot>(); };
  probes.bottleVolumeAvailableBytes = [] { return std::optional<std::int64_t>(); };
  return probes;
}

TEST(DiagnosticsRuntimeSnapshot, WithoutARuntimeOnlyTheComponentAndHostKeys) {
  const diagnostics::DiagnosticsRedactor redactor("/home/tester", "tester");
  // The version probe would answer "wine-9.0", but wineVersion is expected to be absent below:
  // without a runtime the probe's answer must not reach the snapshot.
  const RuntimeSnapshot snapshot = runtimeSnapshot(nullptr, {}, redactor, fixedProbes("wine-9.0"));
  const json out = encode(snapshot);
  EXPECT_EQ(out.at("steamBaselineReady"), json(false));
  EXPECT_EQ(out.at("runtimeManifestPresent"), json(false));
  EXPECT_EQ(out.at("dxmtComponentAvailable"), json(false));
  // With no runtime the lists of missing files are still written and are not empty, so a reader
  // can see what is lacking.
  EXPECT_FALSE(out.at("dxmtMissingFiles").empty());
  EXPECT_FALSE(out.at("dxvkMissingFiles").empty());
  for (const char* key : {"steamBaselineRoot", "wineBinary", "wineVersion", "d3dMetalPath", "gstreamerPath",
                          "wineMonoComponentVersion", "wineMonoExpectedVersion", "wineMonoLinked", "d3dMetalVersion",
                          "directXRedist", "defaultAudioOutput", "systemAtPackage", "bottleVolumeAvailableBytes"})
    EXPECT_FALSE(out.contains(key)) << key;
  EXPECT_EQ(decodeRuntimeSnapshot(out), snapshot);
}

// Creates the required files of one release in its versioned folder under the component. A single
// byte of content is enough for the component to be recognised.
void writeMonoRelease(const fs::path& component) {
  for (const std::string& file : baseline::WineMonoComponentLocator::kRequiredFiles)
    writeFile(component / "wine-mono-10.4.1" / file, "x");
}

// The members are initialised in the order of their declaration, and each uses the one before it,
// so dir, root and runtime must keep this order. The root lies under home/tester to give the
// redactor a home path and a user name to replace. The runtime's paths are only named here; no
// binary or framework is created.
struct RuntimeTree {
  TempDir dir;
  fs::path root = dir / "home/tester/runtime";
  baseline::SteamBaselineRuntime runtime{root, root / "wine/bin/wine", root / "external/D3DMetal.framework/D3DMetal",
                                         root / "external/GStreamer.framework"};
};

TEST(DiagnosticsRuntimeSnapshot, RuntimeFactsRedactedAndProbed) {
  RuntimeTree tree;
  // The redactor's home is the real folder inside the temporary directory, so the paths of this
  // tree fall under it.
  const diagnostics::DiagnosticsRedactor redactor((tree.dir / "home/tester").string(), "tester");
  // A second manifest in another place, to show that the one directly under the root is preferred.
  // That one contains a home path, which gives the redaction something to replace.
  writeFile(tree.root / "runtime-wow64/manifest.json", "{\"second\":true}");
  writeFile(tree.root / "manifest.json", "{\"path\":\"" + (tree.dir / "home/tester/x").string() + "\"}");
  // A relative Mono link that resolves to the component is still not the component's path.
  const fs::path component = tree.root / "components/winemono/10.4.1";
  writeMonoRelease(component);
  // create_directory_symlink does not create parent folders, so they have to exist first.
  fs::create_directories(tree.root / "wine/share/wine");
  // Seen from wine/share/wine, three steps up lead to the root, so the link does reach the
  // component. wineMonoLinked is still false below because the text of the link is compared, not
  // the place it resolves to.
  fs::create_directory_symlink("../../../components/winemono/10.4.1", tree.root / "wine/share/wine/mono");

  struct Case {
    std::optional<std::string> printed;
    std::optional<std::string> stored;
  };
  // The printed version is trimmed at both ends. Output of white space only is stored as an empty
  // string with its key present, whereas a probe without an answer leaves the key out.
  for (const Case& c : std::vector<Case>{{"wine-9.0 (Staging)\n", "wine-9.0 (Staging)"}, {" \n\t", ""}, {std::nullopt, std::nullopt}}) {
    const json out = encode(runtimeSnapshot(&tree.runtime, {}, redactor, fixedProbes(c.printed)));
    // No Wine binary exists in this tree; being given a runtime is enough for the ready flag.
    EXPECT_EQ(out.at("steamBaselineReady"), json(true));
    EXPECT_EQ(out.at("runtimeManifestPresent"), json(true));
    EXPECT_EQ(out.contains("wineVersion"), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(out.at("wineVersion"), json(*c.stored));
    }
    EXPECT_EQ(out.at("wineBinary").get<std::string>().find(tree.dir.path().string()), std::string::npos);
    EXPECT_EQ(out.at("wineMonoLinked"), json(false));
  }
  EXPECT_EQ(runtimeManifestURL(tree.runtime), tree.root / "manifest.json");
  const fs::path package = tree.dir / "package";
  fs::create_directories(package / "runtime");
  const auto summary = copyRuntimeManifest(tree.runtime, package, redactor);
  // Has to stop the test on failure, because the next line dereferences the summary.
  ASSERT_TRUE(summary.has_value());
  EXPECT_GT(summary->totalReplacementCount(), 0);
  const std::string copy = kelmar::testing::readFile(package / "runtime/runtime-manifest.redacted.json");
  // The user name must be gone from the whole copy, not just the front part of the path.
  EXPECT_EQ(copy.find("tester"), std::string::npos) << copy;
}

TEST(DiagnosticsRuntimeSnapshot, WineMonoLinkedWhenTheLinkTextIsTheComponentPath) {
  RuntimeTree tree;
  const diagnostics::DiagnosticsRedactor redactor("", "");
  const fs::path component = tree.root / "components/winemono/10.4.1";
  writeMonoRelease(component);
  fs::create_directories(tree.root / "wine/share/wine");
  // The link text is now the component's full path, the one difference from the relative link in
  // the test above that turns wineMonoLinked true.
  fs::create_directory_symlink(component, tree.root / "wine/share/wine/mono");
  const json out = encode(runtimeSnapshot(&tree.runtime, {}, redactor, fixedProbes(std::nullopt)));
  // Shows that the component itself was recognised, so the flag checked next is about the link.
  ASSERT_EQ(out.at("wineMonoComponentVersion"), json("10.4.1"));
  EXPECT_EQ(out.at("wineMonoLinked"), json(true));
}

TEST(DiagnosticsRuntimeSnapshot, AvailableBytesOfARealVolume) {
  TempDir dir;
  const auto bytes = availableBytes(dir.path());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 0);
  // A path that does not exist gives no value, which keeps it apart from a full volume with zero
  // bytes left.
  EXPECT_FALSE(availableBytes(dir / "missing").has_value());
}

TEST(DiagnosticsAudioOutput, FourCharacterCodes) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  // The four bytes are read from the highest to the lowest as characters, and trailing spaces are
  // kept, as in "usb ". One unprintable byte turns the whole value into eight lowercase hex
  // digits: 0x7F616263 ends in the bytes of "abc", but 0x7F is a control character. A space counts
  // as printable, so 0x20202020 gives four spaces.
  for (const Case& c : std::vector<Case>{{platform::AudioOutput::kBuiltIn, "bltn"},
                                         {platform::AudioOutput::kUSB, "usb "},
                                         {1, "0x00000001"},
                                         {0x7F616263, "0x7f616263"},
                                         {0x20202020, "    "}})
    EXPECT_EQ(DiagnosticsAudioOutput::fourCC(c.value), c.text);
}

// A stand-in pactl on PATH, run through the bounded tool runner: its answers become the
// codes; without one (or with one that fails) the probe answers nothing.
TEST(DiagnosticsAudioOutput, ThroughTheSoundServersToolOnPath) {
  TempDir dir;
  const fs::path tool = dir / "bin/pactl";
  // The script compares its whole argument list, so a change in the arguments or their order ends
  // in exit code 3 and the probe answers nothing. The port has a name but no type, so the
  // headphones must be recognised by name.
  writeFile(tool,
            "#!/bin/sh\n"
            "case \"$*\" in\n"
            "  '--format=json info') echo '{\"default_sink_name\":\"main\"}' ;;\n"
            "  '--format=json list sinks') echo '[{\"name\":\"main\",\"properties\":{\"device.bus\":\"usb\"},"
            "\"ports\":[{\"name\":\"analog-output-headphones\"}],\"active_port\":\"analog-output-headphones\"}]' ;;\n"
            "  *) exit 3 ;;\n"
            "esac\n");
  // The script needs the execute permission to be started as a program.
  fs::permissions(tool, fs::perms::owner_all);
  const char* saved = std::getenv("PATH");
  // Copied before the first setenv, because changing the variable can invalidate the pointer that
  // getenv returned.
  const std::string original = saved ? saved : "";
  struct Case {
    std::string path;
    std::optional<DiagnosticsAudioOutput> output;
  };
  const std::vector<Case> cases = {
      {(dir / "bin").string() + ":" + original, DiagnosticsAudioOutput{"usb ", std::vector<std::string>{"hdpn"}}},
      {(dir / "empty").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(DiagnosticsAudioOutput::current(), c.output) << c.path;
  }
  // The tool is found but fails on each call, which must look the same to the caller as having no
  // tool.
  writeFile(tool, "#!/bin/sh\nexit 1\n");
  ::setenv("PATH", ((dir / "bin").string() + ":" + original).c_str(), 1);
  EXPECT_FALSE(DiagnosticsAudioOutput::current().has_value());
  ::setenv("PATH", original.c_str(), 1);
}

TEST(PlatformAudioOutput, DefaultSinkFromTheSoundServersAnswers) {
  const std::string info = R"j({"server_name":"PulseAudio (on PipeWire 1.0.5)","default_sink_name":"sink.main"})j";
  // Builds a sink list whose first entry is a USB sink that is not the default. Code that took the
  // first entry instead of matching default_sink_name would report USB for the built-in cases.
  // Empty ports or an empty active port leave that key out.
  auto sinks = [](const std::string& bus, const std::string& ports, const std::string& active) {
    std::string text = R"j([{"name":"other","properties":{"device.bus":"usb"}},{"name":"sink.main","properties":{"device.bus":")j" + bus + "\"}";
    if (!ports.empty()) text += ",\"ports\":" + ports;
    if (!active.empty()) text += ",\"active_port\":\"" + active + "\"";
    return text + "}]";
  };
  // Two ports are listed, so the result depends on active_port and not on the first match for a
  // type.
  const std::string speaker = R"j([{"name":"analog-output-speaker","type":"Speaker"},{"name":"analog-output-headphones","type":"Headphones"}])j";
  using platform::AudioOutput::Device;
  struct Case {
    const char* label;
    std::string info;
    std::string sinks;
    std::optional<Device> device;
  };
  // No value for the list means that the sink has no ports to judge by, while the HDMI case
  // expects an empty list: the port is known but is neither speaker nor headphones. Device
  // equality tells the two apart. An HDMI port also overrides the pci bus, which otherwise gives
  // built-in. A missing or unlisted default sink and text that is not JSON give no device, without
  // an exception.
  const std::vector<Case> cases = {
      {"built-in speaker", info, sinks("pci", speaker, "analog-output-speaker"),
       Device{platform::AudioOutput::kBuiltIn, std::vector<std::uint32_t>{platform::AudioOutput::kSpeaker}}},
      {"headphones by port name", info,
       sinks("pci", R"j([{"name":"analog-output-headphones"}])j", "analog-output-headphones"),
       Device{platform::AudioOutput::kBuiltIn, std::vector<std::uint32_t>{platform::AudioOutput::kHeadphones}}},
      {"usb without ports", info, sinks("usb", "", ""), Device{platform::AudioOutput::kUSB, std::nullopt}},
      {"bluetooth", info, sinks("bluetooth", "", ""), Device{platform::AudioOutput::kBluetooth, std::nullopt}},
      {"hdmi port", info, sinks("pci", R"j([{"name":"hdmi-output-0","type":"HDMI"}])j", "hdmi-output-0"),
       Device{platform::AudioOutput::kHDMI, std::vector<std::uint32_t>{}}},
      {"no default sink", R"j({"server_name":"x"})j", sinks("pci", "", ""), std::nullopt},
      {"default sink not listed", R"j({"default_sink_name":"gone"})j", sinks("pci", "", ""), std::nullopt},
      {"not JSON", "Connection failure", sinks("pci", "", ""), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::AudioOutput::fromPactl(c.info, c.sinks), c.device) << c.label;

  // The runner's arguments, and a server that does not answer.
  std::vector<std::vector<std::string>> asked;
  // The runner is passed in, so no process is started. It records each argument list and picks its
  // answer by the last argument.
  const auto answer = platform::AudioOutput::defaultOutput([&](const std::vector<std::string>& arguments) {
    asked.push_back(arguments);
    return arguments.back() == "info" ? std::optional<std::string>(info) : std::optional<std::string>(sinks("usb", "", ""));
  });
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(answer, (Device{platform::AudioOutput::kUSB, std::nullopt}));
  // Exactly two calls are expected, with the server information asked for before the sinks.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"--format=json", "info"}, {"--format=json", "list", "sinks"}}));
  EXPECT_FALSE(platform::AudioOutput::defaultOutput([](const std::vector<std::string>&) { return std::optional<std::string>(); }));
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
