/*
 * Wraps one hold on the shared pool, signalling only from calls that take it or let it go.
 */
#include "ui/design/BackgroundWorkHold.h"

namespace kelmar::ui {

BackgroundWorkHold::BackgroundWorkHold(QObject* parent) : QObject(parent) {}

void BackgroundWorkHold::take() {
  if (hold_.kept()) return;
  hold_ = async::WorkerPool::shared().holdUtilityWork(kLimit);
  emit keptChanged();
}

void BackgroundWorkHold::release() {
  // A second release emits nothing.
  if (!hold_.kept()) return;
  hold_.release();
  emit keptChanged();
}

}  // namespace kelmar::ui
