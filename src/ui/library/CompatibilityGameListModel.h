#pragma once
// The games the Library shows, as a list model for the list layout. Each renewal of the
// view is compared with the rows held, keyed by the game's id: rows that went are
// removed, new ones inserted, reordered ones moved and changed ones updated in place,
// so a view keeps the rows it made for games that stayed. Main thread only.
#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

namespace kelmar::ui {

class CompatibilityGameListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // One role, the game's entry, under the name a delegate of a plain array reads too.
  enum Role { entryRole = Qt::UserRole + 1 };
  // Beyond this many moves one reset costs the view less than the moves' signals.
  static constexpr int kMostMoves = 64;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }

  // Takes the new games (each a map with a unique "id"), in their new order.
  void setGames(const QVariantList& games);
  const QList<QVariantMap>& games() const { return rows_; }

 signals:
  void countChanged();

 private:
  QList<QVariantMap> rows_;
  QList<QString> ids_;
};

}  // namespace kelmar::ui
