#include "platform/IdleInhibitor.h"

#include <gio/gio.h>

namespace kelmar::platform {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// The recorder asks between samples; a service that does not answer this fast counts
// as absent for that sample.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

IdleInhibitor::~IdleInhibitor() {
  if (!connection_) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

GDBusConnection* IdleInhibitor::connection() {
  if (connection_ && g_dbus_connection_is_closed(connection_)) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_) return connection_;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
  return connection_;
}

std::optional<std::uint32_t> IdleInhibitor::inhibit(const std::string& application, const std::string& reason) {
  GDBusConnection* bus = connection();
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "Inhibit",
                                                g_variant_new("(ss)", application.c_str(), reason.c_str()),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                                nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return cookie;
}

bool IdleInhibitor::uninhibit(std::uint32_t cookie) {
  if (!connection_ || g_dbus_connection_is_closed(connection_)) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, kService, kPath, kInterface, "UnInhibit", g_variant_new("(u)", cookie),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace kelmar::platform
