#pragma once
// Where the links of a rich text lie, read from the text item's own laid-out document:
// one box per line each link takes, in the text item's coordinates. The work is per
// block and per fragment of the document, never per pixel, and nothing is laid out
// here: the boxes are what the item drew.
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace kelmar::ui {

class TextLinkLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit TextLinkLayout(QObject* parent = nullptr) : QObject(parent) {}

  // [{index, link, x, y, width, height}] for a Text item in Text.RichText: `index` is the
  // link's place among the text's links in reading order (a run of fragments that open
  // one address is one link). Empty for any other item or format, or before the item
  // has laid out its text.
  Q_INVOKABLE QVariantList boxes(QQuickItem* text) const;
};

}  // namespace kelmar::ui
