/*
 * Exercises feed parsing, build comparison, package signatures, the installer's first check and
 * the transport's address check. Feeds are inline strings and packages are small files in a
 * temporary directory, signed with key pairs made inside the test, so no server is needed. Refusal
 * shows up in two ways: verifySignature returns false for a bad signature, while malformed feeds,
 * unusable keys, unreadable files and refused addresses throw a SelfUpdateError. The helper caseOf
 * turns such a throw into a value that can be compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "selfupdate/SelfUpdate.h"
#include "selfupdate/SelfUpdateTestKit.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::selfupdate::SelfUpdate;
using kelmar::testing::TempDir;
namespace Kit = kelmar::testing::SelfUpdateTestKit;

namespace {
// ADD_FAILURE records a failure without leaving the function, so a value must still be returned.
// It equals the case the installer test expects, yet that test still fails because the failure is
// already recorded. Exceptions of other types pass through to GoogleTest.
SelfUpdateError::Case caseOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SelfUpdateError& e) {
    return e.kase();
  }
  ADD_FAILURE() << "no SelfUpdateError thrown";
  return SelfUpdateError::Case::installUnsupported;
}
}  // namespace

TEST(Appcast, ReadsItemsWithElementAndAttributeForms) {
  const std::string xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
 <channel>
  <title>Kelmar</title>
  <item>
   <title> Kelmar 1.4 </title>
   <link>https://kelmar.example/releases/1.4</link>
   <sparkle:version>212</sparkle:version>
   <sparkle:shortVersionString>1.4</sparkle:shortVersionString>
   <enclosure url="https://cdn.example/Kelmar-1.4.zip?x=1&amp;y=2" length="1234" type="application/octet-stream"
              sparkle:edSignature="c2ln"/>
  </item>
  <item>
   <title>Attribute form</title>
   <enclosure url="https://cdn.example/b.zip" sparkle:version="213" sparkle:shortVersionString="1.5" length="x"/>
  </item>
  <item><title>Informational</title><sparkle:version>214</sparkle:version></item>
  <item><title>No build</title><enclosure url="https://cdn.example/c.zip"/></item>
 </channel>
</rss>)";
  const auto items = parseAppcast(xml);
  // Four items go in and three come out: the last has no version as element or attribute and is
  // dropped. An assertion that stops the test is needed because the lines below index into the
  // result.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "Kelmar 1.4");
  EXPECT_EQ(items[0].versionString, "212");
  EXPECT_EQ(items[0].displayVersionString, "1.4");
  EXPECT_EQ(items[0].fileURL, "https://cdn.example/Kelmar-1.4.zip?x=1&y=2");
  EXPECT_EQ(items[0].infoURL, "https://kelmar.example/releases/1.4");
  EXPECT_EQ(items[0].contentLength, 1234u);
  EXPECT_EQ(items[0].edSignature, "c2ln");
  EXPECT_EQ(items[1].versionString, "213");
  EXPECT_EQ(items[1].displayVersionString, "1.5");
  // A length that is not a number leaves the field unset; the item itself survives.
  EXPECT_EQ(items[1].contentLength, std::nullopt);
  EXPECT_EQ(items[1].edSignature, std::nullopt);
  EXPECT_EQ(items[2].versionString, "214");
  EXPECT_EQ(items[2].displayVersionString, "214");  // no display version: the build
  EXPECT_EQ(items[2].fileURL, std::nullopt);
}

TEST(Appcast, RefusesWhatIsNotAnRSSFeed) {
  // Well-formed XML is not enough: a root other than rss, or a second root after the first, is
  // refused just like mismatched tags.
  for (const char* xml : {"", "   ", "not xml at all", "<rss><channel><item></channel></rss>",
                          "<?xml version=\"1.0\"?><feed><entry/></feed>", "<rss><channel/></rss><extra/>"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(caseOf([&] { parseAppcast(xml); }), SelfUpdateError::Case::malformedFeed);
  }
  EXPECT_TRUE(parseAppcast("<rss version=\"2.0\"><channel><title>empty</title></channel></rss>").empty());
}

TEST(Appcast, ComparesBuildsNumericallyAndPicksTheNewestNewerOne) {
  struct Case {
    const char* a;
    const char* b;
    // The exact result, not just its sign: 1, 0 or -1. In "1.4.2" against "1.4.10" the parts 2 and
    // 10 compare as numbers and give -1, where comparing text would give the opposite. The
    // twenty-digit pair does not fit in 64 bits, so parts cannot be converted to a built-in
    // integer first.
    int expected;
  } cases[] = {
      {"412", "411", 1}, {"9", "10", -1},       {"1.10", "1.9", 1},   {"1.0", "1", 0},
      {"1.0.1", "1", 1}, {"007", "7", 0},       {"1.4.2", "1.4.10", -1},
      {"99999999999999999999", "99999999999999999998", 1},            {"1.4b", "1.4a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected);
    // Swapping the arguments must flip the result, which also checks that equal versions give 0
    // both ways.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected);
  }
  std::vector<AppcastItem> items(3);
  items[0].versionString = "410";
  items[1].versionString = "413";
  items[2].versionString = "412";
  // The newest item sits in the middle, so taking the first or last newer one would fail here.
  EXPECT_EQ(bestUpdate(items, "411")->versionString, "413");
  // The installed build itself is not an update; a candidate has to be strictly newer.
  EXPECT_EQ(bestUpdate(items, "413"), std::nullopt);
  EXPECT_EQ(bestUpdate({}, "1"), std::nullopt);
}

TEST(Signature, AcceptsTheSignedPackageOnly) {
  Kit::SigningKey key;
  Kit::SigningKey otherKey;
  TempDir dir;
  const std::string package = "PK\x03\x04 pretend archive bytes";
  kelmar::testing::writeFile(dir / "update.zip", package);
  const std::string signature = key.signBase64(package);

  EXPECT_TRUE(verifySignature(dir / "update.zip", signature, key.publicKeyBase64()));
  EXPECT_FALSE(verifySignature(dir / "update.zip", signature, otherKey.publicKeyBase64()));
  EXPECT_FALSE(verifySignature(dir / "update.zip", key.signBase64(package + "x"), key.publicKeyBase64()));
  // Malformed signatures count as a mismatch and do not throw. Cutting four base64 characters
  // removes three bytes, which leaves valid base64 of the wrong length.
  for (const std::string& bad : std::vector<std::string>{"", "not base64!", "c2ln", signature.substr(4)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(verifySignature(dir / "update.zip", bad, key.publicKeyBase64()));
  }
  kelmar::testing::writeFile(dir / "update.zip", package + "tampered");
  EXPECT_FALSE(verifySignature(dir / "update.zip", signature, key.publicKeyBase64()));

  // An empty package can be signed too.
  kelmar::testing::writeFile(dir / "empty", "");
  EXPECT_TRUE(verifySignature(dir / "empty", key.signBase64(""), key.publicKeyBase64()));

  // A package that cannot be read throws, which keeps it distinct from one whose signature is
  // wrong. A directory in place of a file counts as unreadable too.
  EXPECT_EQ(caseOf([&] { verifySignature(dir / "missing", signature, key.publicKeyBase64()); }),
            SelfUpdateError::Case::packageUnreadable);
  EXPECT_EQ(caseOf([&] { verifySignature(dir.path(), signature, key.publicKeyBase64()); }),
            SelfUpdateError::Case::packageUnreadable);
}

TEST(Signature, PublicKeyMustBe32BytesOfBase64) {
  Kit::SigningKey key;
  EXPECT_EQ(decodePublicKey(key.publicKeyBase64()).size(), 32u);
  const unsigned char shortKey[16] = {1};
  for (const std::string& bad : {std::string(), std::string("%%%%"), Kit::base64(shortKey, sizeof shortKey),
                                key.publicKeyBase64() + "AAAA"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(caseOf([&] { decodePublicKey(bad); }), SelfUpdateError::Case::invalidPublicKey);
  }
}

TEST(Installer, ChecksThePackageAgainAndReportsThatThisHostCannotInstall) {
  Kit::SigningKey key;
  TempDir dir;
  kelmar::testing::writeFile(dir / "update.zip", "package");
  ReadyUpdate update;
  update.item.versionString = "412";
  update.item.edSignature = key.signBase64("package");
  update.package = dir / "update.zip";
  // Reaching installUnsupported shows that the signature check passed, since that check comes
  // first.
  EXPECT_EQ(caseOf([&] { installUpdate(update, key.publicKeyBase64()); }), SelfUpdateError::Case::installUnsupported);
  // A package swapped after the download never reaches the installer.
  kelmar::testing::writeFile(dir / "update.zip", "other package");
  EXPECT_EQ(caseOf([&] { installUpdate(update, key.publicKeyBase64()); }), SelfUpdateError::Case::signatureInvalid);
}

TEST(Transport, RefusesAddressesThatAreNotHTTP) {
  TempDir dir;
  for (const std::string& url : std::vector<std::string>{"", "file:///etc/passwd", "ftp://example.com/x", "-o /tmp/x", "http://"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(caseOf([&] { fetch(url); }), SelfUpdateError::Case::invalidFeedURL);
    EXPECT_EQ(caseOf([&] { download(url, dir / "out"); }), SelfUpdateError::Case::invalidFeedURL);
    // The address is refused before the destination file is created, so a failed call leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}
