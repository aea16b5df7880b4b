// The Steam diagnostics session record: opening, closing once, its log window and its
// JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "diagnostics/DiagnosticsRecords.h"

namespace kelmar::diagnostics {
namespace {

using nlohmann::json;
using Origin = SteamDiagnosticsSession::Origin;
using std::chrono::seconds;

// Checks the life of a SteamDiagnosticsSession and its JSON form. started() opens a session,
// ending() returns a closed copy, and encode and decodeSteamDiagnosticsSession carry it to JSON
// and back. The caller supplies the date conversion in both directions, so the two functions below
// must mirror each other. Expected times are offsets from this instant, 2026-03-01T18:04:05Z.
const DiagnosticsDate kStart = DiagnosticsDate(seconds(1772388245));

json encodeDate(DiagnosticsDate date) { return Json::iso8601(date); }
// Both failures throw Json::DecodingError, the same type the tests expect from the record decoder
// itself. The string check comes first because get<std::string>() on another JSON type would throw
// the library's own error instead.
DiagnosticsDate decodeDate(const json& value) {
  if (!value.is_string()) throw Json::DecodingError("expected a date");
  const auto date = Json::parseISO8601(value.get<std::string>());
  if (!date) throw Json::DecodingError("bad date");
  return *date;
}

TEST(SteamDiagnosticsSession, StartedEndingAndTheLogWindow) {
  const auto session = SteamDiagnosticsSession::started(Origin::userLaunch, kStart);
  // A UUID in text form has 32 hex digits and 4 hyphens. The next check shows that the id does not
  // derive from the origin or start time, as both are equal there.
  EXPECT_EQ(session.id.size(), 36u);
  EXPECT_NE(session.id, SteamDiagnosticsSession::started(Origin::userLaunch, kStart).id);
  EXPECT_TRUE(session.isActive());
  EXPECT_EQ(session.logWindowStart(), kStart - seconds(120));
  // While the session is open, its window ends 120 seconds after the time passed in: 10 + 120 =
  // 130, then 20 + 120 = 140.
  EXPECT_EQ(session.logWindowEnd(kStart + seconds(10)), kStart + seconds(130));
  EXPECT_EQ(session.logWindowEnd(kStart + seconds(20)), kStart + seconds(140));

  // The first end wins: the second call leaves 5 seconds in place. From then on the window ends at
  // 5 + 120 = 125 whatever time is passed, even 999. The original session is left open, which the
  // last check in this test relies on.
  const auto closed = session.ending(kStart + seconds(5)).ending(kStart + seconds(50));
  EXPECT_EQ(closed.endedAt, kStart + seconds(5));
  EXPECT_FALSE(closed.isActive());
  EXPECT_EQ(closed.logWindowEnd(kStart + seconds(999)), kStart + seconds(125));
  EXPECT_EQ(closed.id, session.id);
  EXPECT_FALSE(session.ending(kStart).isActive());  // an end equal to the start still ends it
}

TEST(SteamDiagnosticsSession, JSONForm) {
  auto session = SteamDiagnosticsSession::started(Origin::adoptedRunningSteam, kStart);
  // Comparing the whole object also proves that unset fields are left out rather than written as
  // null.
  EXPECT_EQ(encode(session, encodeDate),
            json({{"id", session.id}, {"origin", "adoptedRunningSteam"}, {"startedAt", "2026-03-01T18:04:05Z"}}));
  session = session.ending(kStart + seconds(60));
  session.msync = false;
  session.automaticNWJSLaunch = true;
  EXPECT_EQ(decodeSteamDiagnosticsSession(encode(session, encodeDate), decodeDate), session);

  // A null optional field reads as unset, an unknown key is ignored, and msync set to false stays
  // distinct from unset.
  const json partial = {{"id", session.id}, {"origin", "compatibilityRun"}, {"startedAt", "2026-03-01T18:04:05Z"},
                        {"msync", false}, {"highResolution", nullptr}, {"other", 1}};
  const auto decoded = decodeSteamDiagnosticsSession(partial, decodeDate);
  EXPECT_EQ(decoded.highResolution, std::nullopt);
  EXPECT_EQ(decoded.msync, false);
  EXPECT_EQ(decoded.origin, Origin::compatibilityRun);

  // In turn: no id, an unknown origin, no start time, an id that is no UUID, and a number where
  // msync needs a boolean. Leniency towards null and unknown keys does not extend to wrong types.
  for (const char* bad : {R"({"origin":"userLaunch","startedAt":"2026-03-01T18:04:05Z"})",
                          R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","origin":"steamLaunch","startedAt":"2026-03-01T18:04:05Z"})",
                          R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","origin":"userLaunch"})",
                          R"({"id":"not a uuid","origin":"userLaunch","startedAt":"2026-03-01T18:04:05Z"})",
                          R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","origin":"userLaunch","startedAt":"2026-03-01T18:04:05Z","msync":1})"})
    EXPECT_THROW(decodeSteamDiagnosticsSession(json::parse(bad), decodeDate), Json::DecodingError) << bad;
}

// The bottle's setup records a session keeps: written only when present, read back equal,
// a malformed one refused, and they count for equality.
TEST(SteamDiagnosticsSession, SetupRecordsInTheJSONForm) {
  // The negative exit code checks that the sign survives the round trip.
  const SteamInstallAttempt attempt{kStart + seconds(1), "installer_exited", kStart + seconds(40), -3};
  SteamSetupFailure failure;
  failure.stage = SteamSetupStage::installer;
  failure.exitCode = 2;
  // Filled by position: whether the C drive resolves, then the missing loader files, then the
  // missing graphics files. The empty last list must still be written, as an empty array.
  failure.prefixCheck = {true, {"system32/kernel32.dll"}, {}};
  failure.steamDirectoryExists = true;
  failure.recordedAt = kStart + seconds(41);

  auto session = SteamDiagnosticsSession::started(Origin::userLaunch, kStart).ending(kStart + seconds(60));
  EXPECT_FALSE(encode(session, encodeDate).contains("steamInstall"));
  EXPECT_FALSE(encode(session, encodeDate).contains("steamSetupFailure"));
  session.steamInstall = attempt;
  session.steamSetupFailure = failure;
  const json written = encode(session, encodeDate);
  // The offsets of 1 and 40 seconds from 18:04:05 give 18:04:06 and 18:04:45.
  EXPECT_EQ(written.at("steamInstall"), json({{"startedAt", "2026-03-01T18:04:06Z"},
                                               {"step", "installer_exited"},
                                               {"stepStartedAt", "2026-03-01T18:04:45Z"},
                                               {"exitCode", -3}}));
  // rebuildBackupPending is not set above, yet it is written as false, unlike the optional fields,
  // which vanish when unset.
  EXPECT_EQ(written.at("steamSetupFailure"),
            json({{"stage", "installer"},
                  {"exitCode", 2},
                  {"prefixCheck",
                   {{"cDriveResolves", true},
                    {"missingLoaderFiles", {"system32/kernel32.dll"}},
                    {"missingGraphicsFiles", json::array()}}},
                  {"rebuildBackupPending", false},
                  {"steamDirectoryExists", true},
                  {"recordedAt", "2026-03-01T18:04:46Z"}}));
  EXPECT_EQ(decodeSteamDiagnosticsSession(written, decodeDate), session);

  json nulls = written;
  nulls["steamInstall"] = nullptr;
  nulls["steamSetupFailure"] = nullptr;
  const auto decoded = decodeSteamDiagnosticsSession(nulls, decodeDate);
  EXPECT_EQ(decoded.steamInstall, std::nullopt);
  EXPECT_EQ(decoded.steamSetupFailure, std::nullopt);

  // Each row replaces one key of an otherwise valid session, so a refusal can only come from that
  // value. A bad nested record fails the whole decode instead of being dropped.
  const struct {
    const char* name;
    const char* key;
    json value;
  } malformed[] = {
      {"an attempt without its step", "steamInstall", {{"startedAt", "2026-03-01T18:04:06Z"}, {"stepStartedAt", "2026-03-01T18:04:45Z"}}},
      {"an attempt that is no object", "steamInstall", "installer_exited"},
      {"an unknown setup stage", "steamSetupFailure", [&] {
         // The lambda runs on the spot and damages a copy, leaving the valid record intact for the
         // other rows.
         json bad = written.at("steamSetupFailure");
         bad["stage"] = "download";
         return bad;
       }()},
      {"a failure without its prefix check", "steamSetupFailure", [&] {
         json bad = written.at("steamSetupFailure");
         bad.erase("prefixCheck");
         return bad;
       }()},
  };
  for (const auto& row : malformed) {
    json bad = written;
    bad[row.key] = row.value;
    EXPECT_THROW(decodeSteamDiagnosticsSession(bad, decodeDate), Json::DecodingError) << row.name;
  }

  auto withoutFailure = session;
  withoutFailure.steamSetupFailure.reset();
  EXPECT_NE(withoutFailure, session);
  // Equality must look inside the nested record: here both sessions hold an attempt, and only its
  // exit code differs.
  auto otherAttempt = session;
  otherAttempt.steamInstall->exitCode.reset();
  EXPECT_NE(otherAttempt, session);
}

// The installer's attempt, as the session carries it: the exit code only once the
// installer has exited, and the form read back as written.
TEST(SteamDiagnosticsSession, InstallAttemptJSON) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  // These local converters hide the file's own and write dates as whole seconds since the epoch,
  // so the record code cannot depend on dates being strings.
  auto encodeDate = [](auto date) { return nlohmann::json(std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count()); };
  auto decodeDate = [](const nlohmann::json& j) { return std::chrono::system_clock::time_point(std::chrono::seconds(j.get<long>())); };
  SteamInstallAttempt running{now, "run_installer", now, std::nullopt};
  EXPECT_FALSE(encode(running, encodeDate).contains("exitCode"));
  // Exit code 0 is a real result and must be written; only an absent code leaves the key out.
  SteamInstallAttempt exited{now, "installer_exited", now, 0};
  EXPECT_EQ(encode(exited, encodeDate)["exitCode"], 0);
  EXPECT_EQ(decodeSteamInstallAttempt(encode(exited, encodeDate), decodeDate), exited);
  EXPECT_EQ(decodeSteamInstallAttempt(encode(running, encodeDate), decodeDate), running);
}

}  // namespace
}  // namespace kelmar::diagnostics
