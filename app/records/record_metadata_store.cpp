/*
 * Stores each record as a JSON file named after its id and reads the whole folder back as one
 * sorted list. Writes go through FileSyncOps in a fixed order: write a ".part" file, sync it,
 * close it, rename it, then sync the folder. A write that is cut short can leave a ".part" file
 * behind, which the next load deletes. Loading spreads the files over threads that share only
 * read-only data, and it reports a bad file instead of failing.
 */
#include "records/record_metadata_store.h"

#include "records/record_paths.h"
#include "records/worker_thread.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Call this directly after the failed system call, since another call in between may change errno.
[[noreturn]] void throwErrno(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Reads in chunks and checks the size after each one, so memory use stays within the limit plus
// one buffer. A file of exactly limit bytes is accepted; one byte more throws.
QByteArray readBounded(const QString &path, qint64 limit) {
    // O_NOFOLLOW makes the open fail if the name has become a link since the caller looked at its
    // type.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwErrno("open");
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close() may overwrite errno, so the read error is kept first.
            const int saved = errno;
            ::close(fd);
            throw std::system_error(saved, std::generic_category(), "read");
        }
        if (n == 0)
            break;
        data.append(buffer, n);
        if (data.size() > limit) {
            ::close(fd);
            throw std::length_error("metadata file too large");
        }
    }
    ::close(fd);
    return data;
}

} // namespace

int FileSyncOps::openForWrite(const QString &path) {
    // The mode applies only when the file is created; a leftover file that is truncated keeps the
    // mode it had.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno("open");
    return fd;
}

void FileSyncOps::writeAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked. If it takes 4096 of 10000, the next round
        // starts at offset 4096 with 5904 left.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write");
        }
        done += n;
    }
}

void FileSyncOps::syncFile(int fd) {
    if (::fsync(fd) != 0)
        throwErrno("fsync");
}

void FileSyncOps::closeFile(int fd) {
    if (::close(fd) != 0)
        throwErrno("close");
}

void FileSyncOps::renameFile(const QString &from, const QString &to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throwErrno("rename");
}

void FileSyncOps::syncDirectory(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwErrno("open folder");
    const int result = ::fsync(fd);
    // The result of fsync is judged only after the descriptor is closed, so its errno has to be
    // saved before close() can change it.
    const int saved = errno;
    ::close(fd);
    if (result != 0)
        throw std::system_error(saved, std::generic_category(), "fsync folder");
}

bool FileSyncOps::removeFile(const QString &path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

std::shared_ptr<FileSyncOps> FileSyncOps::real() {
    static const auto ops = std::make_shared<FileSyncOps>();
    return ops;
}

// The order carries the guarantee: renaming before the sync could leave the final name pointing at
// incomplete content after a crash. If a step throws, target keeps its old content until the
// rename has happened.
void writeFileAtomically(FileSyncOps &ops, const QString &target, const QByteArray &bytes) {
    const QString part = target + QStringLiteral(".part");
    const int fd = ops.openForWrite(part);
    try {
        ops.writeAll(fd, bytes);
        ops.syncFile(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // This stays outside the try block, so a failing close is not followed by a second close of
    // the same descriptor number.
    ops.closeFile(fd);
    renameDurably(ops, part, target);
}

void renameDurably(FileSyncOps &ops, const QString &from, const QString &to) {
    ops.renameFile(from, to);
    ops.syncDirectory(QFileInfo(to).absolutePath());
}

QCoro::Task<> moveMediaIntoPlace(std::shared_ptr<FileSyncOps> ops, QString from, QString to) {
    // The lambda runs on another thread, so it holds its own copies of the paths and a share in
    // ops.
    std::function<bool()> move = [ops, from, to] {
        ops->renameFile(from, to);
        try {
            ops->syncDirectory(QFileInfo(to).absolutePath());
        } catch (...) {
            // The result is ignored so that the caller gets the sync error, not one from the
            // cleanup.
            ops->removeFile(to);
            throw;
        }
        return true;
    };
    co_await runInWorkerThread(move);
}

// Entries are made durable one at a time, so those written before an error stay written. Removals
// come after all the writes.
void RecordMetadataStore::writeRecordMetadata(const QList<RecordEntry> &entries,
                                              const QStringList &removedIds) const {
    const QString dir = ensureMetadataDirectory(root_);
    for (const RecordEntry &entry : entries) {
        validateRecordEntry(entry);
        const QString target = dir + QLatin1Char('/') + entry.id + QStringLiteral(".json");
        requireFileOrAbsent(target);
        requireFileOrAbsent(target + QStringLiteral(".part"));
        writeFileAtomically(*ops_, target, entry.toJsonText().toUtf8());
    }
    bool removed = false;
    for (const QString &id : removedIds) {
        // The id becomes part of a path to delete, so its form is checked before the path is
        // built.
        if (!isOpaqueId(id))
            throw RecordPathError();
        const QString target = dir + QLatin1Char('/') + id + QStringLiteral(".json");
        requireFileOrAbsent(target);
        if (!ops_->removeFile(target)) {
            // A file that is already gone counts as removed, so the same removal can be repeated
            // without an error.
            if (errno != ENOENT)
                throwErrno("unlink");
        } else {
            removed = true;
        }
    }
    // One folder sync covers all the removals, and it is skipped when nothing was unlinked.
    if (removed)
        ops_->syncDirectory(dir);
}

LoadedRecords RecordMetadataStore::loadAllRecords() const {
    static const QRegularExpression partName(QStringLiteral(R"(^[0-9a-f]{32}\.json\.part$)"));
    static const QRegularExpression metadataName(QStringLiteral(R"(^[0-9a-f]{32}\.json$)"));
    const QString dir = ensureMetadataDirectory(root_);
    LoadedRecords result;
    // Every name, links included: the type of each is read without following it.
    const QStringList all = QDir(dir).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList toRead;
    for (const QString &name : all) {
        const QString path = dir + QLatin1Char('/') + name;
        if (partName.match(name).hasMatch()) {
            // Only a regular file is deleted; a link or folder with such a name is left alone. A
            // failed unlink does no harm to the load, as the name is not read as metadata.
            if (entityTypeOf(path) == EntityType::file)
                ::unlink(QFile::encodeName(path).constData());
        } else if (metadataName.match(name).hasMatch()) {
            toRead.append(name);
        }
    }
    // Parsing and validating dominate a large folder's load: spread the files over a few threads, each
    // with its own part of the list and its own results.
    const int threads = int(std::clamp<qsizetype>(toRead.size() / 512, 1, 4));
    std::vector<LoadedRecords> parts(static_cast<size_t>(threads));
    auto readPart = [&](int part) {
        LoadedRecords &out = parts[size_t(part)];
        // Each part takes every threads-th name: with four, part 1 reads 1, 5, 9 and so on. The
        // parts don't overlap and differ by at most one file.
        for (qsizetype i = part; i < toRead.size(); i += threads) {
            const QString &name = toRead[i];
            // The try block covers a single file, so one bad file doesn't stop the rest. It also
            // matters on the workers, where an exception leaving the thread function would end the
            // program.
            try {
                const QString path = dir + QLatin1Char('/') + name;
                if (entityTypeOf(path) != EntityType::file)
                    throw RecordPathError();
                const QByteArray bytes = readBounded(path, maxMetadataFileBytes);
                // Strictly: a name read with replacement characters would load as if it were valid.
                const std::optional<QString> text = decodeUtf8Strictly(bytes);
                if (!text)
                    throw MappingError(QStringLiteral("Invalid UTF-8"));
                const RecordEntry entry = RecordEntry::fromJsonText(*text);
                // The file name and the id inside must agree, so a file copied under another name
                // can't bring in the same record twice.
                if (entry.id + QStringLiteral(".json") != name)
                    throw RecordValidationError(RecordValidationCode::id);
                out.entries.append(entry);
            } catch (const std::exception &e) {
                out.foundInvalid = true;
                out.skipped.append(name + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
        }
    };
    std::vector<std::thread> workers;
    for (int part = 1; part < threads; ++part)
        workers.emplace_back(readPart, part);
    // The calling thread does part 0 itself, so four parts need three extra threads.
    readPart(0);
    for (std::thread &worker : workers)
        worker.join();
    for (LoadedRecords &part : parts) {
        result.entries += part.entries;
        result.foundInvalid = result.foundInvalid || part.foundInvalid;
        result.skipped += part.skipped;
    }
    // The parts interleave the names, so the merged list is in no useful order until it is sorted.
    std::sort(result.entries.begin(), result.entries.end(), compareRecords);
    return result;
}
