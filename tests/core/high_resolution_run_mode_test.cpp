/*
 * Checks that each mode becomes its JSON string and decodes back from it, and that decoding is
 * exact: different case, empty text, a number and null all throw.
 */
#include <gtest/gtest.h>

#include "base/Json.h"
#include "core/HighResolutionRunMode.h"

using kelmar::core::HighResolutionRunMode;

TEST(HighResolutionRunMode, StoredAsItsText) {
  for (auto [mode, text] : {std::pair{HighResolutionRunMode::on, "on"}, std::pair{HighResolutionRunMode::off, "off"},
                            std::pair{HighResolutionRunMode::unknown, "unknown"}}) {
    EXPECT_EQ(nlohmann::json(mode), nlohmann::json(text));
    EXPECT_EQ(nlohmann::json(text).get<HighResolutionRunMode>(), mode);
  }
  // The default-built json at the end is null.
  for (const nlohmann::json& bad : {nlohmann::json("On"), nlohmann::json(""), nlohmann::json(1), nlohmann::json()}) {
    EXPECT_THROW(bad.get<HighResolutionRunMode>(), kelmar::Json::DecodingError) << bad.dump();
  }
}
