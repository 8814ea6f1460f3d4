#include "ui/common/keyed_list_model.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

QString keyOf(const KeyedListModel::Row &row) {
    return row.value(0).toString();
}

// Which values belong to one longest increasing subsequence: those rows keep their places and the fewest
// others move.
QList<bool> longestIncreasing(const QList<qsizetype> &values) {
    // tails[k]: the index of the smallest last value of an increasing run of length k + 1.
    QList<qsizetype> tails;
    QList<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const qsizetype at =
            std::lower_bound(tails.cbegin(), tails.cend(), values[i],
                             [&values](qsizetype tail, qsizetype value) { return values[tail] < value; }) -
            tails.cbegin();
        if (at > 0)
            previous[i] = tails[at - 1];
        if (at == tails.size())
            tails.append(i);
        else
            tails[at] = i;
    }
    QList<bool> in(values.size(), false);
    for (qsizetype i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous[i])
        in[i] = true;
    return in;
}

} // namespace

KeyedListModel::KeyedListModel(QList<QByteArray> roleNames, QObject *parent)
    : QAbstractListModel(parent), roles_(std::move(roleNames)) {}

QVariantMap KeyedListModel::get(int row) const {
    QVariantMap out;
    if (row < 0 || row >= rows_.size())
        return out;
    for (qsizetype role = 0; role < roles_.size(); ++role)
        out.insert(QString::fromUtf8(roles_[role]), rows_[row].value(role));
    return out;
}

int KeyedListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    return rows_[index.row()].value(role - Qt::UserRole);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> out;
    for (qsizetype role = 0; role < roles_.size(); ++role)
        out.insert(Qt::UserRole + int(role), roles_[role]);
    return out;
}

void KeyedListModel::reset(QList<Row> next) {
    const qsizetype before = rows_.size();
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    if (rows_.size() != before)
        Q_EMIT countChanged();
}

qsizetype KeyedListModel::indexOfKey(const QString &key) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (keyOf(rows_[i]) == key)
            return i;
    return -1;
}

// `to` counts before the move: the row ends in front of the row now at `to`.
void KeyedListModel::moveRow(qsizetype from, qsizetype to) {
    if (to == from || to == from + 1)
        return;
    beginMoveRows({}, int(from), int(from), {}, int(to));
    rows_.move(from, from < to ? to - 1 : to);
    endMoveRows();
}

void KeyedListModel::setRows(QList<Row> next) {
    if (next == rows_)
        return;
    QHash<QString, qsizetype> nextAt;
    nextAt.reserve(next.size());
    for (qsizetype j = 0; j < next.size(); ++j) {
        nextAt.insert(keyOf(next[j]), j);
        if (nextAt.size() != j + 1)
            return reset(std::move(next));
    }
    if (resetOnChange_)
        return reset(std::move(next));
    const qsizetype before = rows_.size();

    // Rows that left, from the end so that the indexes ahead stay valid; neighbours go in one step.
    for (qsizetype last = rows_.size() - 1; last >= 0; --last) {
        if (nextAt.contains(keyOf(rows_[last])))
            continue;
        qsizetype first = last;
        while (first > 0 && !nextAt.contains(keyOf(rows_[first - 1])))
            --first;
        beginRemoveRows({}, int(first), int(last));
        rows_.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }

    // The longest run already in the new order stays; every other row, moved or new, is put right after
    // its predecessor in the new list, in the new list's order.
    QList<qsizetype> targets;
    targets.reserve(rows_.size());
    for (const Row &row : std::as_const(rows_))
        targets.append(nextAt.value(keyOf(row)));
    const QList<bool> stays = longestIncreasing(targets);
    QSet<qsizetype> staying;
    for (qsizetype i = 0; i < targets.size(); ++i)
        if (stays[i])
            staying.insert(targets[i]);
    for (qsizetype j = 0; j < next.size(); ++j) {
        if (staying.contains(j))
            continue;
        const qsizetype to = j == 0 ? 0 : indexOfKey(keyOf(next[j - 1])) + 1;
        const qsizetype from = indexOfKey(keyOf(next[j]));
        if (from >= 0) {
            moveRow(from, to);
            continue;
        }
        // New rows side by side arrive in one step.
        qsizetype end = j + 1;
        while (end < next.size() && indexOfKey(keyOf(next[end])) < 0)
            ++end;
        beginInsertRows({}, int(to), int(to + end - j - 1));
        for (qsizetype k = j; k < end; ++k)
            rows_.insert(to + k - j, next[k]);
        endInsertRows();
        j = end - 1;
    }

    // Same rows in the same order now: only those whose values differ are told.
    for (qsizetype j = 0; j < rows_.size(); ++j) {
        if (rows_[j] == next[j])
            continue;
        QList<int> changed;
        for (qsizetype role = 0; role < roles_.size(); ++role)
            if (rows_[j].value(role) != next[j].value(role))
                changed.append(Qt::UserRole + int(role));
        rows_[j] = next[j];
        Q_EMIT dataChanged(index(int(j)), index(int(j)), changed);
    }
    Q_ASSERT(rows_ == next);
    if (rows_.size() != before)
        Q_EMIT countChanged();
}

void KeyedListModel::setValue(int row, int role, const QVariant &value) {
    if (row < 0 || row >= rows_.size() || role <= 0 || role >= roles_.size() ||
        rows_[row].value(role) == value)
        return;
    rows_[row][role] = value;
    Q_EMIT dataChanged(index(row), index(row), {Qt::UserRole + role});
}
