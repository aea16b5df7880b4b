#pragma once
// Keeps the shared worker pool's new utility work back while something the person waits
// for is made: a view holds it from its making until its first frame is out, so the
// work its appearance starts does not share the processors that frame needs. Bounded by
// the pool's hold limit, and let go of with the object.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "async/WorkerPool.h"

namespace kelmar::ui {

class BackgroundWorkHold : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool kept READ kept NOTIFY keptChanged)
  QML_ELEMENT

 public:
  // The longest a hold lasts when nobody lets go of it (a view whose frame never comes).
  static constexpr std::chrono::milliseconds kLimit{300};

  explicit BackgroundWorkHold(QObject* parent = nullptr);

  bool kept() const { return hold_.kept(); }
  // Takes the hold, once: a second take while kept changes nothing.
  Q_INVOKABLE void take();
  Q_INVOKABLE void release();

 signals:
  void keptChanged();

 private:
  async::WorkerPool::UtilityHold hold_;
};

}  // namespace kelmar::ui
