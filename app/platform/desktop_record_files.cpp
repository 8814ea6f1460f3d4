/*
 * Carries out the record actions with Qt's desktop services, file dialogs, clipboard and D-Bus.
 * The two ask methods set up a dialog and leave its running and deletion to runDialog. Sharing
 * puts the files on the clipboard and starts showInFileManager detached, while revealInFileManager
 * awaits the same coroutine for its answer. Saving to the gallery copies on a worker thread into
 * the folder that galleryAlbum names.
 */
#include "platform/desktop_record_files.h"

#include "core/errors.h"
#include "core/product.h"
#include "core/task_util.h"
#include "records/record_export.h"
#include "records/worker_thread.h"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// Builds the path without creating the folder. A photo goes under the Pictures location and any
// other kind under the Movies location.
QString galleryAlbum(RecordKind kind) {
    const auto location =
        kind == RecordKind::photo ? QStandardPaths::PicturesLocation : QStandardPaths::MoviesLocation;
    return QDir(QStandardPaths::writableLocation(location)).filePath(productName());
}

// Runs a non-modal-blocking dialog to its end: the event loop keeps turning, no nested loop.
QCoro::Task<std::optional<QString>> runDialog(QFileDialog *dialog) {
    // The guard turns null if the dialog is destroyed while this coroutine is suspended; that then
    // counts as nothing chosen.
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!guard)
        co_return std::nullopt;
    const QStringList chosen = guard->selectedFiles();
    // Deleted later and not at once, because the coroutine may resume from within the dialog's own
    // finished signal.
    guard->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

// Asks the file manager to show the files; false when none answers on the bus. Owns all it uses, so it
// may outlive the caller.
QCoro::Task<bool> showInFileManager(QDBusConnection bus, QStringList paths, Logger log) {
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    // A file manager that is not running still counts if the bus can start it, as the ShowItems
    // call then activates it. The list of activatable names is asked for only in that case.
    const bool running = bus.interface()->isServiceRegistered(fileManagerService);
    bool activatable = false;
    if (!running) {
        const QDBusMessage list = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        QDBusPendingReply<QStringList> names = co_await bus.asyncCall(list);
        // A failed listing counts as not activatable, so the answer is false and not an exception.
        activatable = names.isValid() && names.value().contains(fileManagerService);
    }
    if (!running && !activatable)
        co_return false;
    QStringList uris;
    for (const QString &path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, fileManagerPath,
                                                       fileManagerService, QStringLiteral("ShowItems"));
    call << uris << QString();
    QDBusPendingReply<> reply = co_await bus.asyncCall(call);
    if (reply.isError()) {
        log.warning(QStringLiteral("The file manager did not show the files"), reply.error().message());
        co_return false;
    }
    co_return true;
}

// Drops the answer so that the reveal can run as a detached task. The parameters are taken by
// value and so live in the coroutine's frame after shareFiles has returned.
QCoro::Task<> revealDetached(QDBusConnection bus, QStringList paths, Logger log) {
    co_await showInFileManager(std::move(bus), std::move(paths), std::move(log));
}

} // namespace

DesktopRecordFiles::DesktopRecordFiles(std::optional<QDBusConnection> bus) : bus_(std::move(bus)) {}

bool DesktopRecordFiles::openFile(const QString &path) {
    // A local-file URL: a '#' or '?' in the name is part of the name.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool DesktopRecordFiles::openFolder(const QString &path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<std::optional<QString>> DesktopRecordFiles::askSaveLocation(QString suggestedName) {
    // The dialog has no parent to delete it; runDialog does that once it has finished.
    auto *dialog = new QFileDialog(nullptr);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type the name of a file that does not exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    dialog->selectFile(suggestedName);
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> DesktopRecordFiles::askFolder(QString confirmLabel) {
    auto *dialog = new QFileDialog(nullptr);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, confirmLabel);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    co_return co_await runDialog(dialog);
}

QCoro::Task<ShareResult> DesktopRecordFiles::shareFiles(QStringList paths, QRectF) {
    // The clipboard needs a QGuiApplication. Under a plain QCoreApplication the cast gives null
    // and the call fails here, before the clipboard is touched.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw StateError(QStringLiteral("No clipboard without a GUI application"));
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw StateError(QStringLiteral("No clipboard"));
    QList<QUrl> urls;
    QStringList lines;
    for (const QString &path : paths) {
        urls.append(QUrl::fromLocalFile(path));
        lines.append(urls.constLast().toString(QUrl::FullyEncoded));
    }
    // setMimeData takes ownership of this object. It holds the same files in two forms: URLs for
    // programs that paste files, and one encoded URL a line for those that paste text.
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setText(lines.join(QLatin1Char('\n')));
    clipboard->setMimeData(data);
    // The clipboard is the share; the file manager only helps to find the files.
    detachTask(revealDetached(bus_.value_or(QDBusConnection::sessionBus()), paths, log_), log_,
               QStringLiteral("Showing the files in the file manager"));
    // The result does not depend on whether a file manager showed the files.
    co_return ShareResult::copiedToClipboard;
}

QCoro::Task<bool> DesktopRecordFiles::revealInFileManager(QStringList paths) {
    // Without a bus given to the constructor, the session bus is looked up at each call.
    QDBusConnection bus = bus_.value_or(QDBusConnection::sessionBus());
    co_return co_await showInFileManager(std::move(bus), paths, log_);
}

QCoro::Task<> DesktopRecordFiles::saveToGallery(QString path, RecordKind kind) {
    const QString album = galleryAlbum(kind);
    // Copying a long video would hold up the event loop, so it runs on a worker thread. The
    // closure has its own copies of both strings.
    std::function<bool()> work = [path, album] {
        copyFileReplacing(path, uniqueExportFileName(album, QFileInfo(path).fileName()));
        return true;
    };
    co_await runInWorkerThread(work);
}

bool DesktopRecordFiles::openGallery() {
    const QString album = galleryAlbum(RecordKind::photo);
    // Creates the photo album if it is missing, so that there is a folder to open before the first
    // photo is saved.
    QDir().mkpath(album);
    return openFolder(album);
}
