// SIGTERM and SIGINT end the Qt event loop cleanly, from whichever thread the kernel
// delivers them on, and the previous dispositions return once the watcher is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "app/QuitSignalWatcher.h"

namespace kelmar::app {
namespace {

// Raises real signals in the test process and checks how QuitSignalWatcher passes them on as a Qt
// signal. The parameterized test raises each signal on the event loop's thread and on a
// short-lived worker, while the two plain tests cover signals raised before exec() and the
// handling of the process's signal actions. Every test builds its own QCoreApplication and then
// the watcher, so the watcher is destroyed first and the next test starts with neither.
struct Delivery {
  const char* name;
  int signal;
  bool fromWorkerThread;
};

void PrintTo(const Delivery& delivery, std::ostream* out) { *out << delivery.name; }

class QuitSignalDelivery : public ::testing::TestWithParam<Delivery> {};

// QCoreApplication refers to argc and argv for as long as it lives, so they need storage that
// outlasts each test's application.
int argc = 1;
char appName[] = "quit_signal_test";
char* argv[] = {appName, nullptr};

TEST_P(QuitSignalDelivery, QuitsTheEventLoopOnTheGuiThread) {
  const Delivery delivery = GetParam();
  QCoreApplication app(argc, argv);
  QuitSignalWatcher watcher;
  std::vector<int> received;
  bool onGuiThread = true;
  QObject::connect(&watcher, &QuitSignalWatcher::received, &app, [&](int signal) {
    received.push_back(signal);
    // The result is accumulated, so one delivery on a wrong thread fails the test even if a later
    // one is right.
    onGuiThread = onGuiThread && QThread::currentThread() == app.thread();
    QCoreApplication::quit();
  });

  // A zero timer fires only once exec() is running, so the signal meets a live loop.
  QTimer::singleShot(0, [&] {
    if (delivery.fromWorkerThread) {
      // raise() in a thread delivers the signal to that thread.
      std::thread([&] { ::raise(delivery.signal); }).join();
    } else {
      ::raise(delivery.signal);
    }
  });
  // Guards the test against hanging when the signal never arrives.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });

  // quit() ends the loop with 0 and the guard timer with 2, so the status tells a delivery from a
  // timeout.
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(received, std::vector<int>{delivery.signal});
  EXPECT_TRUE(onGuiThread);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalDelivery,
                         ::testing::Values(Delivery{"SigtermOnGuiThread", SIGTERM, false},
                                           Delivery{"SigintOnGuiThread", SIGINT, false},
                                           Delivery{"SigtermOnWorker", SIGTERM, true},
                                           Delivery{"SigintOnWorker", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuitSignalWatcher, SignalsRaisedBeforeTheLoopRunsAreNotLost) {
  QCoreApplication app(argc, argv);
  QuitSignalWatcher watcher;
  int received = 0;
  QObject::connect(&watcher, &QuitSignalWatcher::received, &app, [&](int) {
    // If either signal were lost, the count would stop at 1 and the guard timer would end the loop
    // with 2.
    if (++received == 2) QCoreApplication::quit();
  });
  ::raise(SIGTERM);
  ::raise(SIGINT);
  QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(received, 2);
}

TEST(QuitSignalWatcher, RestoresThePreviousDispositionsAndAllowsANewWatcher) {
  QCoreApplication app(argc, argv);
  struct sigaction before {};
  // A null new action makes sigaction only read the current one.
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  {
    QuitSignalWatcher watcher;
    EXPECT_THROW(QuitSignalWatcher second, std::logic_error);
    struct sigaction during {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &during), 0);
    // Read after the second watcher threw, so this also shows that the failed construction left
    // the first one's handler installed.
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  // The slot is free again.
  EXPECT_NO_THROW(QuitSignalWatcher again);
}

}  // namespace
}  // namespace kelmar::app
