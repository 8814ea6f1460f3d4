#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// A list for QML views whose rows are replaced as a whole by their owner, but signalled by row: each new
// list is diffed against the shown one by the first role (the key), so that rows that left are removed, new
// ones inserted, moved ones moved and ones whose values changed updated, and a view keeps the delegates of
// all the others. Keys are unique; a list with a repeated key resets the model.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the view models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // One value per role, in the order of the role names.
    using Row = QVariantList;

    explicit KeyedListModel(QList<QByteArray> roleNames, QObject *parent = nullptr);

    int count() const { return int(rows_.size()); }
    const QList<Row> &rows() const { return rows_; }
    // The row as role name -> value; empty outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;

    void setRows(QList<Row> next);
    // One value of a row, told as that row's and role's change; the key (role 0) stays.
    void setValue(int row, int role, const QVariant &value);
    // Every change resets the model instead of diffing it (views then rebuild every delegate): the
    // benchmark's anchor.
    void setResetOnChange(bool value) { resetOnChange_ = value; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void reset(QList<Row> next);
    qsizetype indexOfKey(const QString &key) const;
    void moveRow(qsizetype from, qsizetype to);

    QList<QByteArray> roles_;
    QList<Row> rows_;
    bool resetOnChange_ = false;
};
