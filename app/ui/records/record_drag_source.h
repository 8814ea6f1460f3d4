#pragma once

#include "core/logging.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QDrag;
class QMimeData;
class QQuickItem;
class RecordActions;

// What a drag of record files offers: their file URLs (a '#' or '?' in a name stays part of the path),
// or null when there is no file.
std::unique_ptr<QMimeData> recordDragMimeData(const QStringList &paths);

// Drags of records out of the records page, as file references the receiver copies. One source serves
// every tile and outlives them: a tile may be recycled or destroyed while its drag is in progress.
class RecordDragSource : public QObject {
    Q_OBJECT
    // The record whose drag is in progress, empty when none; its tile fades while it is set.
    Q_PROPERTY(QString draggedRecordId READ draggedRecordId NOTIFY draggedRecordIdChanged)
public:
    // Runs the system drag with the actions the receiver may take; it may block in a nested event loop
    // until the drop.
    using DragRunner = std::function<Qt::DropAction(QDrag &drag, Qt::DropActions allowed)>;

    explicit RecordDragSource(RecordActions &actions, QObject *parent = nullptr);
    ~RecordDragSource() override;

    QString draggedRecordId() const { return draggedRecordId_; }
    void setDragRunner(DragRunner runner) { runner_ = std::move(runner); }

    // The files a drag of the shown record carries: its own first and, when it is part of a selection,
    // the other selected complete records in the page's order. Only files that are there; empty when the
    // record's own file is gone or the view went meanwhile. In selection mode the record joins the selection.
    QCoro::Task<QStringList> dragFiles(QString recordId, QPointer<QObject> view);
    // Starts a drag of the record from its tile and returns at once; the drag runs once its files are
    // known, and not at all when the tile is gone by then.
    Q_INVOKABLE void startDrag(const QString &recordId, QQuickItem *item);

Q_SIGNALS:
    void draggedRecordIdChanged();
    // A drag started by startDrag is over (or never started); for the page and tests.
    void dragFinished(const QString &recordId, Qt::DropAction action);

private:
    QCoro::Task<> dragRecord(QString recordId, QPointer<QQuickItem> item);
    void runDrag(const QString &recordId, const QStringList &files);
    void setDraggedRecordId(const QString &id);

    RecordActions &actions_;
    DragRunner runner_;
    QString draggedRecordId_;
    Logger log_{QStringLiteral("RecordDragSource")};
};
