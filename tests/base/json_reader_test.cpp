// Json::parse reads most documents with its own fast reader; whatever text it is given,
// the value (types included) and the error must be those of nlohmann's parser, and the
// writer's bytes must not depend on which of the two read the document.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/Json.h"

using namespace kelmar;
using json = Json::json;

namespace {

// Equal values of equal types all the way down (json's own == calls 1 and 1u equal).
bool same(const json& a, const json& b) {
  // Integers are held as signed or unsigned, so this check has to come before any value is
  // compared: a reader that stored 1 as signed where nlohmann stores it as unsigned fails here.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Entries are paired by position, so the keys have to match at each step; the size check above
    // keeps y from running past the end of b.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same(x.value(), y.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  // Doubles are compared by their bytes because == calls 0.0 and -0.0 equal, and a reader that
  // lost the sign of "-0.0" would go unnoticed.
  if (a.is_number_float()) return std::memcmp(&a.get_ref<const double&>(), &b.get_ref<const double&>(), 8) == 0;
  return a == b;
}

// Parses `text` both ways and compares value or error text.
void expectAsNlohmann(const std::string& text) {
  // Stays empty when nlohmann throws, so whether it holds a value is the verdict that the second
  // half checks against.
  std::optional<json> expected;
  std::string expectedError;
  try {
    // The base class is caught because refusals come as more than one type: bad syntax is a
    // parse_error, while a number too large for a double, such as 1e999, is an out_of_range.
    expected = json::parse(text);
  } catch (const json::exception& e) {
    // Passing nlohmann's message through DecodingError gives both sides the same wrapping, so the
    // two texts can be compared whole.
    expectedError = Json::DecodingError(e.what()).what();
  }
  try {
    const json got = Json::parse(text);
    // ASSERT leaves this helper on failure, which keeps the next line from dereferencing an empty
    // optional; the caller's loop still goes on to its next text.
    ASSERT_TRUE(expected) << "accepted what nlohmann refuses: " << text;
    EXPECT_TRUE(same(got, *expected)) << text << "\n got " << got.dump() << "\n want " << expected->dump();
  } catch (const Json::DecodingError& e) {
    EXPECT_FALSE(expected) << "refused what nlohmann reads: " << text;
    EXPECT_EQ(e.what(), expectedError) << text;
  }
}

}  // namespace

TEST(JsonReader, ReadsEveryTextAsNlohmannDoes) {
  // The integer rows sit on the edges where the type changes: 18446744073709551615 still fits an
  // unsigned 64-bit integer and one more becomes a double, as does -9223372036854775809. Texts
  // with a NUL inside are built with an explicit length, since a plain literal would end at it.
  const std::vector<std::string> texts = {
      // shapes
      "{}", "[]", " \t\r\n{ } ", "[1,2,3]", R"({"a":{"b":[{"c":null}]}})", R"({"z":1,"a":2,"m":3})",
      R"({"a":1,"a":2})", R"({"a":{"x":1},"a":[2]})", "[[[[[]]]]]", R"({ "a" : [ 1 , 2 ] , "b" : true })",
      // scalars at the top
      "true", "false", "null", "0", "-0", "\"text\"", "  7  ",
      // numbers
      "[0,1,-1,42,-42,123456789012345678,-123456789012345678]",
      "[1234567890123456789,12345678901234567890,18446744073709551615,18446744073709551616]",
      "[-9223372036854775808,-9223372036854775809,-1234567890123456789]",
      "[0.5,-0.5,1.0,1e3,1E3,1e+3,1e-3,2.5e-308,4.9e-324,1e-400,1.7976931348623157e308]",
      "[0.1,0.2,0.30000000000000004,787654321.123456,-0.0,3.14159265358979323846264338327950288]",
      "1e999", "-1e999", "01", "-", "1.", ".5", "1e", "1e+", "+1", "0x10", "1.5.2", "[1,]", "NaN", "Infinity",
      // strings
      R"(["plain","with \"quotes\"","back\\slash","sl\/ash","\b\f\n\r\t"])",
      R"(["\u0041","\u00e9","\ud83d\ude00","\ud83d","\ude00x","\u12","\uZZZZ","\x"])",
      "[\"caf\xC3\xA9\",\"\xE2\x82\xAC\",\"\xF0\x9F\x98\x80\",\"\xEF\xBF\xBF\",\"\xF4\x8F\xBF\xBF\"]",
      "[\"\xC0\xAF\"]", "[\"\xC1\xBF\"]", "[\"\xE0\x80\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]",
      "[\"\xF5\x80\x80\x80\"]", "[\"\x80\"]", "[\"\xC3\"]", "[\"\xE2\x82\"]", "[\"\xFF\"]",
      std::string("[\"a\x01\"]"), std::string("[\"tab\there\"]"), std::string("[\"nul\0\"]", 9),
      // text around the value
      "", " ", "{} {}", "{}x", std::string("{}\0", 3), std::string("{}\0junk", 7), "\xEF\xBB\xBF{}",
      "{\"a\":1", "{\"a\" 1}", "{\"a\":}", "{,}", "{\"a\":1,}", "{1:2}", "[", "]", "tru", "nul", "truex",
      "/* comment */ {}", "{\"a\":1}//",
  };
  for (const auto& text : texts) expectAsNlohmann(text);

  // Deep nesting takes nlohmann's path and still reads.
  expectAsNlohmann(std::string(1000, '[') + std::string(1000, ']'));
  // One closing bracket short, so the outermost array stays open and both must refuse with the
  // same message.
  expectAsNlohmann(std::string(1000, '[') + std::string(999, ']'));
}

TEST(JsonReader, MutatedDocumentsReadAsNlohmannReadsThem) {
  const json document = {
      {"schemaVersion", 3},
      {"updatedAt", 787654321.25},
      {"plans",
       {{{"gameName", "Caf\xC3\xA9 \"Deluxe\""},
         {"steamAppID", 1234},
         {"installRootPath", "/x/y/Game/"},
         {"flags", {true, false, nullptr}},
         {"counts", {{"a", -3}, {"b", 0.125}}}}}},
  };
  const std::string base = Json::write(document, {Json::Style::pretty, true});
  // Structural, number and escape characters, plus a control byte and the two halves of é, which
  // can land apart and so break the UTF-8.
  const std::string alphabet = "{}[]\":,.-+eE0123456789 \\/utfn\x01\x80\xC3\xA9";
  // The seed is fixed, so a failing round comes up again on the next run.
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // Drawn again for each edit because the length changes; at most three bytes are erased, so
      // the size never reaches zero.
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      }
    }
    expectAsNlohmann(text);
  }
}

TEST(JsonReader, WrittenBytesDoNotDependOnTheReader) {
  const std::string text =
      R"({"b":[1,-2,2.5,1e300,true,null],"a":{"s":"q\"b\\s\/n\n\u0001\u001f é"},"c":18446744073709551615})";
  const json fast = Json::parse(text);
  const json slow = json::parse(text);
  for (const Json::WriteOptions options :
       {Json::WriteOptions{}, Json::WriteOptions{Json::Style::pretty, true}, Json::WriteOptions{Json::Style::pretty, false}}) {
    EXPECT_EQ(Json::write(fast, options), Json::write(slow, options));
  }
  // By default a slash is written as \/, unlike the last check below, where the second option is
  // false.
  EXPECT_EQ(Json::write(json::parse(R"(["a/b","\u0001x\ty"])")), R"(["a\/b","\u0001x\ty"])");
  std::string every;
  for (int c = 0; c < 0x20; ++c) every.push_back(static_cast<char>(c));
  every += "\"\\/ plain caf\xC3\xA9 \x7F";
  EXPECT_EQ(Json::write(json(every)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\\\/ plain caf\xC3\xA9 \x7F\"");
  EXPECT_EQ(Json::write(json(""), {Json::Style::pretty, true}), "\"\"");
  EXPECT_EQ(Json::write(json::parse(R"(["a/b"])"), {Json::Style::compact, false}), R"(["a/b"])");
}
