#pragma once
// A small diagnostic package as the package builder leaves it, for the upload side's
// tests: root snapshots, a redaction summary and manifest, redacted logs (one for a
// game whose name is not ASCII, one with an upper-case hint) and files the upload must
// leave out. The logs still hold what a second redaction pass has to catch: the test
// user's home folder and login name, an e-mail address, a token, a Steam ID64 and a
// machine identifier.
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace kelmar::testing {

struct DiagnosticsUploadPackageFixture {
  // The private values planted in the package.
  std::string home = "/home/fixtureuser";
  std::string user = "fixtureuser";
  std::string email = "fixture.user@example.org";
  std::string token = "tok3nSECRETvalue";
  std::string steamID = "76561198012345678";
  std::string machineID = "machine-4f1c9a";

  // Writes the package into `folder` (created). `extraPlan` is merged into
  // backend-plan.json's object text (for example R"("isProtectedGame":true)").
  void write(const std::filesystem::path& folder, const std::string& extraPlan = "") const {
    writeFile(folder / "manifest.json", R"({"packageSchemaVersion":"1","redactionReplacementCount":3})");
    writeFile(folder / "redaction.json", R"({"replacements":{"email":3}})");
    writeFile(folder / "classification.json", R"({"primaryCategory":"unknown","evidence":[]})");
    writeFile(folder / "backend-plan.json",
              std::string(R"({"overridePolicy":"none")") + (extraPlan.empty() ? "" : "," + extraPlan) + "}");
    writeFile(folder / "README.txt", "Diagnostic package of " + user + "\n");
    writeFile(folder / "logs/kelmar/session.redacted.log",
              "open " + home + "/.local/share/Kelmar\nmail " + email + "\naccess_token=" + token + "\nsteam " +
                  steamID + "\nmachine_id=" + machineID + "\n");
    writeFile(folder / "logs/games/\xC4\x86wier\xC4\x87-\xC5\x8Ckami.redacted.log", "game log of " + user + "\n");
    writeFile(folder / "logs/steam/console.redacted.LOG", "steam console " + steamID + "\n");
    writeFile(folder / ("logs/games/" + steamID + ".redacted.json"),
              R"({"owner":)" + steamID + R"(,"deviceId":")" + machineID + R"(","path":")" + home + R"(/x"})");
    writeFile(folder / "crash/steam.redacted.json", R"({"exception":"EXCEPTION_ACCESS_VIOLATION"})");
    // Left out: not on the allow-list, hidden, nested too deep, or a link.
    writeFile(folder / "logs/kelmar/session.log", "password=" + token + "\n");
    writeFile(folder / "logs/kelmar/sub/deep.redacted.log", "password=" + token + "\n");
    writeFile(folder / "logs/other/x.redacted.log", "password=" + token + "\n");
    writeFile(folder / "crash/steam.redacted.txt", "password=" + token + "\n");
    writeFile(folder / ".hidden.json", "{}");
    writeFile(folder / "secret-outside.txt", "password=" + token + "\n");
    std::filesystem::create_symlink(folder / "secret-outside.txt", folder / "logs/kelmar/link.redacted.log");
  }
};

}  // namespace kelmar::testing
