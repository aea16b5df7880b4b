#include "ui/library/CompatibilityGameListModel.h"

#include <QHash>
#include <QSet>

namespace kelmar::ui {

namespace {

QString idOf(const QVariantMap& game) { return game.value(QStringLiteral("id")).toString(); }

}  // namespace

int CompatibilityGameListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CompatibilityGameListModel::data(const QModelIndex& index, int role) const {
  if (role != entryRole || !index.isValid() || index.row() >= rows_.size()) return {};
  return rows_[index.row()];
}

QHash<int, QByteArray> CompatibilityGameListModel::roleNames() const { return {{entryRole, "modelData"}}; }

void CompatibilityGameListModel::setGames(const QVariantList& games) {
  QList<QVariantMap> next;
  QList<QString> nextIDs;
  next.reserve(games.size());
  nextIDs.reserve(games.size());
  QSet<QString> wanted;
  wanted.reserve(games.size());
  for (const auto& game : games) {
    auto entry = game.toMap();
    auto id = idOf(entry);
    // A repeated id would make two rows one key; the later one is dropped.
    if (wanted.contains(id)) continue;
    wanted.insert(id);
    next.push_back(std::move(entry));
    nextIDs.push_back(std::move(id));
  }
  const int before = count();

  // The rows whose game went, from the bottom up, a run of neighbours at a time.
  for (int row = static_cast<int>(ids_.size()) - 1; row >= 0;) {
    if (wanted.contains(ids_[row])) {
      --row;
      continue;
    }
    int first = row;
    while (first > 0 && !wanted.contains(ids_[first - 1])) --first;
    beginRemoveRows({}, first, row);
    rows_.remove(first, row - first + 1);
    ids_.remove(first, row - first + 1);
    endRemoveRows();
    row = first - 1;
  }

  // How many of the staying rows are out of the new order: each costs a move.
  QHash<QString, int> held;
  held.reserve(ids_.size());
  for (int row = 0; row < ids_.size(); ++row) held.insert(ids_[row], row);
  int moves = 0;
  for (int i = 0, expected = 0; i < nextIDs.size(); ++i) {
    const auto found = held.constFind(nextIDs[i]);
    if (found == held.constEnd()) continue;
    if (*found != expected) ++moves;
    ++expected;
  }
  if (moves > kMostMoves) {
    // One change of order rather than many moves: the staying rows take their new
    // order at once and the views keep the delegates they made, each shown the row now
    // in its place, instead of remaking them all as a reset would.
    QList<QString> order;
    QList<QVariantMap> reordered;
    QHash<QString, int> newRow;
    order.reserve(ids_.size());
    reordered.reserve(ids_.size());
    newRow.reserve(ids_.size());
    for (const auto& id : nextIDs) {
      const auto found = held.constFind(id);
      if (found == held.constEnd()) continue;
      newRow.insert(id, static_cast<int>(order.size()));
      order.push_back(id);
      reordered.push_back(std::move(rows_[*found]));
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from) to.push_back(this->index(newRow.value(ids_[index.row()])));
    changePersistentIndexList(from, to);
    rows_ = std::move(reordered);
    ids_ = std::move(order);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  // Row by row to the new order: the row in place stays (updated if its game changed),
  // a staying game further down moves up, a new game is inserted.
  for (int i = 0; i < nextIDs.size(); ++i) {
    if (i < ids_.size() && ids_[i] == nextIDs[i]) {
      if (rows_[i] != next[i]) {
        rows_[i] = next[i];
        emit dataChanged(index(i), index(i), {entryRole});
      }
      continue;
    }
    const auto from = ids_.indexOf(nextIDs[i], i);
    if (from >= 0) {
      beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, i);
      rows_.move(from, i);
      ids_.move(from, i);
      endMoveRows();
      if (rows_[i] != next[i]) {
        rows_[i] = next[i];
        emit dataChanged(index(i), index(i), {entryRole});
      }
      continue;
    }
    // A run of new games goes in at once.
    int last = i;
    while (last + 1 < nextIDs.size() && !held.contains(nextIDs[last + 1])) ++last;
    beginInsertRows({}, i, last);
    for (int k = i; k <= last; ++k) {
      rows_.insert(k, next[k]);
      ids_.insert(k, nextIDs[k]);
    }
    endInsertRows();
    i = last;
  }
  if (count() != before) emit countChanged();
}

}  // namespace kelmar::ui
