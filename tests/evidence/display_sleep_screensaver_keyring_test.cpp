// The display-sleep request over a real session bus, answered by a stand-in screen
// saver service that, like the desktop's, drops a request when the connection that
// made it closes: the platform's idle inhibitor, and the recorder releasing its
// request when it is cancelled.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "evidence/SteamGameWindowObservationRecorder.h"
#include "platform/IdleInhibitor.h"
#include "support/TestSupport.h"

namespace kelmar::evidence {
namespace {

constexpr const char* kScreenSaverXML =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// org.freedesktop.ScreenSaver on the session bus, served from its own thread.
class ScreenSaverStandIn {
 public:
  ScreenSaverStandIn() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::starting; });
  }
  ~ScreenSaverStandIn() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool serving() const { return state_ == State::serving; }

  // Waits until the held requests are exactly `count` (the service sees calls and
  // closed connections on its own thread).
  bool waitForHeld(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_.size() == count; });
  }
  std::string lastReason() {
    std::lock_guard lock(mutex_);
    return lastReason_;
  }

 private:
  enum class State { starting, serving, failed };

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScreenSaverXML, nullptr);
    static const GDBusInterfaceVTable vtable = {&ScreenSaverStandIn::call, nullptr, nullptr, {}};
    guint object = bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable,
                                                           this, nullptr, nullptr)
                       : 0;
    GVariant* reply = bus ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u),
                                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                          : nullptr;
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    // Closed connections show as NameOwnerChanged for their unique names.
    guint watch = bus ? g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                           "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, &ScreenSaverStandIn::ownerChanged,
                                                           this, nullptr)
                      : 0;
    {
      std::lock_guard lock(mutex_);
      state_ = object && answer == 1 ? State::serving : State::failed;
    }
    changed_.notify_all();
    if (state_ == State::serving) g_main_loop_run(loop_);
    if (watch) g_dbus_connection_signal_unsubscribe(bus, watch);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (bus) {
      GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ReleaseName",
                                                       g_variant_new("(s)", "org.freedesktop.ScreenSaver"), nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (released) g_variant_unref(released);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop_);
    g_main_context_unref(context);
  }

  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<ScreenSaverStandIn*>(self);
    std::unique_lock lock(service->mutex_);
    if (g_strcmp0(method, "Inhibit") == 0) {
      const gchar* application = nullptr;
      const gchar* reason = nullptr;
      g_variant_get(parameters, "(&s&s)", &application, &reason);
      const guint32 cookie = ++service->nextCookie_;
      service->held_[cookie] = sender;
      service->lastReason_ = reason;
      lock.unlock();
      service->changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
      return;
    }
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    service->held_.erase(cookie);
    lock.unlock();
    service->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                           gpointer self) {
    auto* service = static_cast<ScreenSaverStandIn*>(self);
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    if (*after != '\0') return;
    {
      std::lock_guard lock(service->mutex_);
      std::erase_if(service->held_, [&](const auto& entry) { return entry.second == name; });
    }
    service->changed_.notify_all();
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  std::map<guint32, std::string> held_;
  guint32 nextCookie_ = 0;
  std::string lastReason_;
};

TEST(IdleInhibitorOnTheSessionBus, UnavailableWithoutAScreenSaverThenHeldAndReleased) {
  platform::IdleInhibitor inhibitor;
  EXPECT_EQ(inhibitor.inhibit("Kelmar", "Kelmar game running"), std::nullopt);

  ScreenSaverStandIn service;
  ASSERT_TRUE(service.serving());
  const auto cookie = inhibitor.inhibit("Kelmar", "Kelmar game running");
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(service.waitForHeld(1));
  EXPECT_EQ(service.lastReason(), "Kelmar game running");
  EXPECT_TRUE(inhibitor.uninhibit(*cookie));
  EXPECT_TRUE(service.waitForHeld(0));
}

TEST(IdleInhibitorOnTheSessionBus, TheRequestLivesAsLongAsTheInhibitor) {
  ScreenSaverStandIn service;
  ASSERT_TRUE(service.serving());
  {
    platform::IdleInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.inhibit("Kelmar", "first"));
    // A second request goes over the same connection, and neither is dropped meanwhile.
    ASSERT_TRUE(inhibitor.inhibit("Kelmar", "second"));
    EXPECT_TRUE(service.waitForHeld(2));
  }
  EXPECT_TRUE(service.waitForHeld(0));
}

TEST(IdleInhibitorOnTheSessionBus, CancellingTheRecorderReleasesTheDisplay) {
  ScreenSaverStandIn service;
  ASSERT_TRUE(service.serving());
  testing::TempDir dir;
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable sampled;
  int samples = 0;
  SteamGameWindowObservationRecorder::Sources sources;
  sources.commandLines = [] {
    return std::map<std::int32_t, std::string>{{40, "C:\\Steam\\steamapps\\common\\Game\\Game.exe"}};
  };
  sources.ownedByBottle = [](std::int32_t) { return true; };
  sources.windowOwners = [] { return std::optional<std::set<std::int32_t>>(std::set<std::int32_t>{}); };
  sources.recordResources = [](SteamGameWindowObservationRecorder::Date) {};
  sources.sampled = [&](const SteamGameWindowObservationRecorder::Observations&) {
    {
      std::lock_guard lock(mutex);
      ++samples;
    }
    sampled.notify_all();
  };
  std::thread recorder([&] {
    SteamGameWindowObservationRecorder::observeWhileRunning(stop.get_token(), dir / "bottle",
                                                            dir / "window-observations.json", nullptr, sources);
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(sampled.wait_for(lock, std::chrono::seconds(20), [&] { return samples >= 1; }));
  }
  EXPECT_TRUE(service.waitForHeld(1));
  EXPECT_EQ(service.lastReason(), "Kelmar game running");
  stop.request_stop();  // interrupts the two-second sleep
  recorder.join();
  EXPECT_TRUE(service.waitForHeld(0));
  EXPECT_EQ(SteamGameWindowObservationStore::load(dir / "window-observations.json").size(), 1u);
}

}  // namespace
}  // namespace kelmar::evidence
