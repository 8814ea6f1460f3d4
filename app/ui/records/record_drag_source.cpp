/*
 * Collects the files of a dragged record and its selected companions, then runs the system drag
 * with them. A call passes from startDrag through dragRecord and dragFiles, and a zero timer hands
 * the result to runDrag. The source or the tile can go at any suspension or during the drag
 * itself, so guarded pointers are tested before members are used again.
 */
#include "ui/records/record_drag_source.h"

#include "core/task_util.h"
#include "records/record_actions.h"

#include <QDrag>
#include <QMimeData>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>

namespace {

// Gives -1 when the record is not shown. Looked up anew for each call, since an index can go stale
// while a task is suspended.
int shownIndexOf(const RecordActions &actions, const QString &id) {
    const QList<RecordEntry> &shown = actions.visibleRecords();
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (shown[i].id == id)
            return int(i);
    return -1;
}

} // namespace

std::unique_ptr<QMimeData> recordDragMimeData(const QStringList &paths) {
    if (paths.isEmpty())
        return nullptr;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

RecordDragSource::RecordDragSource(RecordActions &actions, QObject *parent)
    : QObject(parent), actions_(actions),
      runner_([](QDrag &drag, Qt::DropActions allowed) { return drag.exec(allowed, Qt::CopyAction); }) {}

RecordDragSource::~RecordDragSource() = default;

// The arguments are values because the coroutine outlives the call that started it.
QCoro::Task<QStringList> RecordDragSource::dragFiles(QString recordId, QPointer<QObject> view) {
    QPointer<RecordDragSource> self(this);
    const std::optional<QString> own = co_await actions_.recordDragFile(shownIndexOf(actions_, recordId));
    if (!self || !view || !own)
        co_return {};
    // Comes before the selection is read, so a record that joins it here is counted below.
    if (actions_.state().selectionMode)
        actions_.longPressRecord(shownIndexOf(actions_, recordId));
    QStringList files{*own};
    const QSet<QString> selected = actions_.state().selectedIds;
    if (selected.size() < 2)
        co_return files;
    // The ids are gathered before the next suspension, as the visible list may change while a file
    // is awaited.
    QStringList others;
    for (const RecordEntry &shown : actions_.visibleRecords())
        if (shown.id != recordId && selected.contains(shown.id) && shown.status == RecordStatus::complete &&
            shown.mediaFileName)
            others.append(shown.id);
    for (const QString &id : others) {
        if (!view)
            co_return {};
        const std::optional<QString> file = co_await actions_.recordDragFile(shownIndexOf(actions_, id));
        if (!self || !view)
            co_return {};
        // A selected record without a file is left out, and the others still go.
        if (file)
            files.append(*file);
    }
    co_return files;
}

void RecordDragSource::startDrag(const QString &recordId, QQuickItem *item) {
    detachTask(dragRecord(recordId, item), log_, QStringLiteral("Could not drag Record ") + recordId);
}

QCoro::Task<> RecordDragSource::dragRecord(QString recordId, QPointer<QQuickItem> item) {
    QPointer<RecordDragSource> self(this);
    const QStringList files = co_await dragFiles(recordId, item.data());
    if (!self)
        co_return;
    // The system drag runs a loop of its own until the drop: start it from the event loop, never inside
    // the caller's handler or this task.
    QTimer::singleShot(0, this, [this, recordId, files, item] {
        // The tile is tested again because it can go before the timer fires; the page still gets
        // its dragFinished.
        if (files.isEmpty() || !item) {
            Q_EMIT dragFinished(recordId, Qt::IgnoreAction);
            return;
        }
        runDrag(recordId, files);
    });
}

void RecordDragSource::runDrag(const QString &recordId, const QStringList &files) {
    // The drag belongs to this source, not to the tile, which may go while it runs.
    QPointer<QDrag> drag = new QDrag(this);
    // QDrag takes ownership of the data.
    drag->setMimeData(recordDragMimeData(files).release());
    setDraggedRecordId(recordId);
    QPointer<RecordDragSource> self(this);
    // Copied so that the callable survives a replaced runner or a destroyed source while the
    // nested loop runs.
    const DragRunner runner = runner_;
    // The receiver copies the file; the record stays in the app.
    const Qt::DropAction action = runner(*drag, Qt::CopyAction);
    if (!self)
        return;
    if (drag)
        drag->deleteLater();
    setDraggedRecordId({});
    Q_EMIT dragFinished(recordId, action);
}

void RecordDragSource::setDraggedRecordId(const QString &id) {
    // Keeps the signal to real changes.
    if (draggedRecordId_ == id)
        return;
    draggedRecordId_ = id;
    Q_EMIT draggedRecordIdChanged();
}
