#include "async/QtMainThread.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace kelmar::async {

QtMainThread::QtMainThread(QObject* context) : context_(context) {}

void QtMainThread::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void QtMainThread::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  // A timer must be started from the GUI thread; hop there first.
  QMetaObject::invokeMethod(
      context_, [ctx = context_, delay, fn = std::move(fn)]() mutable { QTimer::singleShot(delay, ctx, std::move(fn)); },
      Qt::QueuedConnection);
}

bool QtMainThread::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace kelmar::async
