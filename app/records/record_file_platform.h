#pragma once

#include "core/model/record_kind.h"

#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

// What a share reported. copiedToClipboard: no sheet was shown; the files' URLs are on the clipboard (and
// the files shown in the file manager), which the user is told.
enum class ShareResult { shared, dismissed, copiedToClipboard };

// The platform's side of the record actions: the default application, the save and folder pickers, the
// share sheet and the gallery. Failures are exceptions, except where a bool says whether it worked.
class RecordFilePlatform {
public:
    virtual ~RecordFilePlatform() = default;

    // Hands a local file to the desktop's default application for it.
    virtual bool openFile(const QString &path) = 0;
    virtual bool openFolder(const QString &path) = 0;
    // The path the user picked, or none when the dialog was canceled.
    virtual QCoro::Task<std::optional<QString>> askSaveLocation(QString suggestedName) = 0;
    // A folder picker whose confirm button reads confirmLabel; none when canceled.
    virtual QCoro::Task<std::optional<QString>> askFolder(QString confirmLabel) = 0;
    virtual QCoro::Task<ShareResult> shareFiles(QStringList paths, QRectF anchor) = 0;
    // Phones and tablets: the product's album of the photo gallery.
    virtual QCoro::Task<> saveToGallery(QString path, RecordKind kind) = 0;
    virtual bool openGallery() = 0;
};
