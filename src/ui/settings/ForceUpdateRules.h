#pragma once
// The forced-update overlay's version line: "Version %@", or "Version %@ · %@" with the
// download size in megabytes or gigabytes.
#include <cstdint>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kelmar::ui {

namespace ForceUpdateRules {
std::string detailLine(const std::optional<std::string>& releaseVersion, const std::optional<std::string>& releaseBuild,
                       std::optional<int64_t> sizeBytes);
}  // namespace ForceUpdateRules

// The line as QML binds it; empty texts are absent, a negative size is none.
class ForceUpdateLine : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString releaseVersion MEMBER releaseVersion_ NOTIFY changed)
  Q_PROPERTY(QString releaseBuild MEMBER releaseBuild_ NOTIFY changed)
  Q_PROPERTY(double sizeBytes MEMBER sizeBytes_ NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  explicit ForceUpdateLine(QObject* parent = nullptr) : QObject(parent) {}
  QString text() const;

 signals:
  void changed();

 private:
  QString releaseVersion_;
  QString releaseBuild_;
  double sizeBytes_ = -1;
};

}  // namespace kelmar::ui
