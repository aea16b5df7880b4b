// The session_services fixture as the keyring and window tests see it: its environment
// applied by the test main, a secret service that stores without prompting although
// this process has a fresh HOME, and an X display.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "platform/DisplayConnection.h"

namespace {

// Exercises the session's services by real use: one item is stored, looked up, cleared and looked
// up again through the schema below, and one X connection is opened and closed. Both tests first
// require their address in the environment, so a missing session fails there and not inside a
// library call.
const SecretSchema* probeSchema() {
  static const SecretSchema schema = {
      "org.kelmar.TestSupportProbe",
      SECRET_SCHEMA_NONE,
      {{"probe", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership: the message is copied before the error is freed, so the caller's pointer must
// not be used afterwards. Null gives an empty string.
std::string errorText(GError* error) {
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

TEST(SessionServices, SecretServiceStoresReadsAndClearsInTheDefaultCollection) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  // The process id keeps this item apart from that of another test process using the same
  // collection.
  const std::string probe = "probe-" + std::to_string(::getpid());

  GError* error = nullptr;
  // The attribute pairs are variadic and end at the last nullptr; each name must be one the schema
  // lists.
  gboolean stored = secret_password_store_sync(probeSchema(), SECRET_COLLECTION_DEFAULT, "Kelmar test probe",
                                               "s3cret value", nullptr, &error, "probe", probe.c_str(), nullptr);
  ASSERT_TRUE(stored) << errorText(error);

  gchar* found = secret_password_lookup_sync(probeSchema(), nullptr, &error, "probe", probe.c_str(), nullptr);
  ASSERT_NE(found, nullptr) << errorText(error);
  EXPECT_STREQ(found, "s3cret value");
  secret_password_free(found);

  EXPECT_TRUE(secret_password_clear_sync(probeSchema(), nullptr, &error, "probe", probe.c_str(), nullptr))
      << errorText(error);
  // A lookup that finds no item returns null, which is how the clearing is confirmed.
  found = secret_password_lookup_sync(probeSchema(), nullptr, &error, "probe", probe.c_str(), nullptr);
  EXPECT_EQ(found, nullptr);
  secret_password_free(found);
}

TEST(SessionServices, XDisplayAcceptsConnections) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  xcb_connection_t* connection = kelmar::platform::connectToDisplay(display, nullptr);
  // xcb reports a failed connection through this call, not by a null pointer. EXPECT lets the test
  // go on to the disconnect, which a failed connection needs too.
  EXPECT_EQ(xcb_connection_has_error(connection), 0) << display;
  xcb_disconnect(connection);
}

}  // namespace
