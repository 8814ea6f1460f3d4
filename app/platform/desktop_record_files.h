#pragma once

#include "core/logging.h"
#include "records/record_file_platform.h"

#include <QDBusConnection>

// The record actions' platform calls on a Linux desktop: the default application through the desktop
// services, the Widgets file dialogs, and in place of a share sheet the files' URLs on the clipboard
// with the files shown in the file manager (org.freedesktop.FileManager1 over D-Bus, where present).
// The gallery album is the product's folder in Pictures (photos) or Videos (videos).
class DesktopRecordFiles : public RecordFilePlatform {
public:
    // bus: where the file manager is looked for; the session bus when none.
    explicit DesktopRecordFiles(std::optional<QDBusConnection> bus = std::nullopt);

    bool openFile(const QString &path) override;
    bool openFolder(const QString &path) override;
    QCoro::Task<std::optional<QString>> askSaveLocation(QString suggestedName) override;
    QCoro::Task<std::optional<QString>> askFolder(QString confirmLabel) override;
    QCoro::Task<ShareResult> shareFiles(QStringList paths, QRectF anchor) override;
    QCoro::Task<> saveToGallery(QString path, RecordKind kind) override;
    bool openGallery() override;

    // Asks the file manager to show the files; false when no file manager answers on the bus.
    QCoro::Task<bool> revealInFileManager(QStringList paths);

private:
    std::optional<QDBusConnection> bus_;
    Logger log_{QStringLiteral("RecordActions")};
};
