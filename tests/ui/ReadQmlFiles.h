#pragma once
// Records every QML file an engine reads while it is alive (the engine asks its URL
// interceptors for each document it loads, a module's type included), so a test can
// say which screens' files a start has read, and the qmldir files of the modules it
// imported.
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kelmar::testing {

class ReadQmlFiles final : public QQmlAbstractUrlInterceptor {
 public:
  explicit ReadQmlFiles(QQmlEngine& engine) : engine_(engine) { engine_.addUrlInterceptor(this); }
  ~ReadQmlFiles() override { engine_.removeUrlInterceptor(this); }
  ReadQmlFiles(const ReadQmlFiles&) = delete;
  ReadQmlFiles& operator=(const ReadQmlFiles&) = delete;

  QUrl intercept(const QUrl& url, DataType type) override {
    if (type == QmlFile) files_.append(url.toString());
    if (type == QmldirFile) modules_.append(url.toString());
    return url;
  }
  // The files read so far whose address holds `part`.
  QStringList matching(const QString& part) const { return files_.filter(part); }
  // The modules' qmldir files read so far whose address holds `part`.
  QStringList modulesMatching(const QString& part) const { return modules_.filter(part); }

 private:
  QQmlEngine& engine_;
  QStringList files_;
  QStringList modules_;
};

}  // namespace kelmar::testing
