#pragma once

#include "core/logging.h"
#include "core/model/record_entry.h"
#include "core/model_mapping.h"
#include "core/notifier.h"
#include "core/snack_bar_action.h"
#include "records/artifact_transfer_types.h"
#include "records/record_file_platform.h"

#include <QList>
#include <QRectF>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class ArtifactTransferService;
class RecordsNotifier;

// What the records page gives the actions: its snack bars and dialogs, whether it is still shown and
// where its share anchors are.
class RecordsPageHost {
public:
    virtual ~RecordsPageHost() = default;
    virtual bool isMounted() const = 0;
    virtual void showError(const QString &text) = 0;
    virtual void showMessage(const QString &text, std::optional<SnackBarAction> action) = 0;
    virtual void hideSnackBar() = 0;
    // True only when the user confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString text) = 0;
    // The overwrite dialog over names (one per line): true overwrite, false keep both, none cancel.
    virtual QCoro::Task<std::optional<bool>> askOverwrite(QString names) = 0;
    virtual QRectF pageRect() const = 0;
    virtual QRectF shareButtonRect() const = 0;
};

struct RecordSelection {
    bool selectionMode = false;
    QSet<QString> selectedIds{};
    friend bool operator==(const RecordSelection &, const RecordSelection &) = default;
};

// Controller: the user's retry of a failed incoming artifact. 404 "session-not-found" or 401
// "transfer-expired" for the lease, 409 "artifact-not-ready" unless the artifact failed with a retry
// allowed, 404 "artifact-not-found" without its record. The capture device's next status poll then sees
// the artifact awaiting transfer and sends it again.
QCoro::Task<> retryIncomingArtifact(ArtifactTransferService &transfers, QString sessionId,
                                    QString artifactId);

// The first receiving lease that holds the record, or none.
std::optional<ArtifactTransferLease> receivingLeaseOf(const QList<ArtifactTransferLease> &leases,
                                                      const QString &recordId);

// Why a record's file may not be handed to another application, or none when it may: only the media of
// a complete record whose name ends as its kind's files do.
enum class OpenRefusal { notComplete, wrongExtension };

template <> struct EnumNames<OpenRefusal> {
    static constexpr const char *typeName = "OpenRefusal";
    static constexpr std::array names{"notComplete", "wrongExtension"};
};

std::optional<OpenRefusal> openRefusalOf(const RecordEntry &record);

// The actions of the records page on the records: selection, open, share, save, delete, cancel and retry
// of transfers. The page sets what it shows and its host; the state is the selection.
class RecordActions : public StateNotifier<RecordSelection> {
    Q_OBJECT
public:
    struct Dependencies {
        RecordsNotifier &records;
        ArtifactTransferService &transfers;
        std::shared_ptr<RecordFilePlatform> platform;
    };
    struct Options {
        std::function<bool()> isDesktop{}; // the app's platform when null
        // Tells the session coordinator that a canceled artifact is handled; false (or null) while there is
        // no coordinator to tell.
        std::function<bool(const QString &artifactId)> markArtifactHandled{};
    };

    RecordActions(Dependencies dependencies, Options options);
    ~RecordActions() override;
    static std::unique_ptr<RecordActions> create(AppContainer &container);

    void setPage(std::shared_ptr<RecordsPageHost> page) { page_ = std::move(page); }
    // The list the page shows, in store order.
    void setVisibleRecords(QList<RecordEntry> records) { visible_ = std::move(records); }
    const QList<RecordEntry> &visibleRecords() const { return visible_; }

    // ---- Selection ------------------------------------------------------------------------------------
    QCoro::Task<> tapRecord(int index);
    void longPressRecord(int index);
    void toggleRecordSelection(int index);
    void selectAllRecords();
    void invertRecordSelection();
    // The page's "Select" button: selection mode with nothing selected yet.
    void enterSelectionMode();
    // Clears the selection and turns selection mode off; the home page hears it through selectionLeft.
    void leaveSelectionMode();
    // Showing the records tab.
    QCoro::Task<> refreshRecordAvailability();

    // ---- Files ----------------------------------------------------------------------------------------
    QCoro::Task<> openRecordFile(int index);
    QCoro::Task<> shareRecordFile(int index);
    QCoro::Task<> saveRecordFile(int index);
    QCoro::Task<> deleteRecordAction(int index);
    QCoro::Task<> shareSelectedRecords();
    QCoro::Task<> saveSelectedRecords();
    QCoro::Task<> deleteSelectedRecords();
    // A drag of a record tile: the file to offer, or none (no drag) when it is gone.
    QCoro::Task<std::optional<QString>> recordDragFile(int index);

    // ---- Transfers ------------------------------------------------------------------------------------
    bool canCancelTransfer(const RecordEntry &record) const;
    bool canRetryTransfer(const RecordEntry &record) const;
    QCoro::Task<> cancelRecordTransfer(RecordEntry record);
    QCoro::Task<> retryRecordTransferAction(RecordEntry record);

Q_SIGNALS:
    void selectionLeft();

private:
    // A record as the store has it, whose file is there at path.
    struct AvailableFile {
        RecordEntry record;
        QString path;
    };

    std::optional<RecordEntry> visibleAt(int index) const;
    // The records' files that are there, in order. A name that fails the path checks has none.
    QCoro::Task<QList<AvailableFile>> availableFiles(QList<RecordEntry> records);
    // The shown record's file when it is there; else the error "The file is unavailable" and none.
    QCoro::Task<std::optional<AvailableFile>> availableFileAt(int index);
    // The selected records' files that are there; with none, selection mode ends.
    QCoro::Task<QList<AvailableFile>> availableSelectedFiles();
    bool mounted() const;
    void showError(const QString &text) const;
    void showMessage(const QString &text, std::optional<SnackBarAction> action = std::nullopt) const;
    SnackBarAction openFolderAction(const QString &folder) const;
    SnackBarAction openGalleryAction() const;
    bool desktop() const;
    void setSelection(bool mode, QSet<QString> ids);

    Dependencies deps_;
    Options options_;
    std::shared_ptr<RecordsPageHost> page_;
    QList<RecordEntry> visible_;
    Logger log_{QStringLiteral("RecordActions")};
    mutable bool handledMissingLogged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
