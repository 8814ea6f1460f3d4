#pragma once

#include "core/model/record_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

// The durable steps of writing a file, one call each so a test can watch their order. The real ones
// refuse to follow a link at the file being written.
class FileSyncOps {
public:
    virtual ~FileSyncOps() = default;
    // Creates or truncates path (mode 0600, never through a link) and returns its descriptor.
    virtual int openForWrite(const QString &path);
    virtual void writeAll(int fd, const QByteArray &bytes);
    virtual void syncFile(int fd);
    virtual void closeFile(int fd);
    virtual void renameFile(const QString &from, const QString &to);
    virtual void syncDirectory(const QString &path);
    // Unlinks path; false when it could not be removed (errno says why; ENOENT: nothing was there).
    virtual bool removeFile(const QString &path);

    static std::shared_ptr<FileSyncOps> real();
};

// Writes bytes to target so that after a crash at any instant target holds either its old or its new
// content: the ".part" sibling is written and synced, renamed over target, and the folder is synced so
// the rename itself survives.
void writeFileAtomically(FileSyncOps &ops, const QString &target, const QByteArray &bytes);

// Renames a written and synced file into place and syncs its folder, so the new name survives a crash
// before anything that names it is committed.
void renameDurably(FileSyncOps &ops, const QString &from, const QString &to);

// The same for a media file, on a worker thread: when the folder cannot be synced the renamed file is
// removed again, so a failed move never leaves a file under its final name.
QCoro::Task<> moveMediaIntoPlace(std::shared_ptr<FileSyncOps> ops, QString from, QString to);

struct LoadedRecords {
    QList<RecordEntry> entries; // sorted by compareRecords
    bool foundInvalid = false;
    // "<file name>: <reason>" for every metadata file that was skipped.
    QStringList skipped;
};

// The metadata files of the records folder: one compact JSON file per record in ".metadata".
class RecordMetadataStore {
public:
    static constexpr qint64 maxMetadataFileBytes = 65'536;

    explicit RecordMetadataStore(QString recordsRoot, std::shared_ptr<FileSyncOps> ops = FileSyncOps::real())
        : root_(std::move(recordsRoot)), ops_(std::move(ops)) {}

    // Writes each entry, then deletes the files of the removed ids; the first error stops and is thrown.
    void writeRecordMetadata(const QList<RecordEntry> &entries, const QStringList &removedIds) const;
    // Reads every metadata file; unreadable ones are skipped and reported, leftover ".part" files deleted.
    // Blocking: run it off the UI thread (loadAllRecordsInWorker).
    LoadedRecords loadAllRecords() const;

private:
    QString root_;
    std::shared_ptr<FileSyncOps> ops_;
};
