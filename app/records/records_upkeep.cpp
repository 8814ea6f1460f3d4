/*
 * Deletes leftover files from the records folder and the capture scratch folder. Each clean-up
 * first checks that its folder is there, then picks entries by a name pattern and by being a plain
 * file, and counts a file only when its removal succeeded. The ones for the records folder ask
 * isInsideRecordsDirectory and remove through FileSyncOps; the capture one compares resolved paths
 * itself and calls unlink. They share no state, so one does not depend on the result of another.
 */
#include "records/records_upkeep.h"

#include "records/record_metadata_store.h"
#include "records/record_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Nothing there: false. A folder: true. Anything else (a link, a file): refused.
bool requireFolderIfPresent(const QString &path) {
    const EntityType type = entityTypeOf(path);
    if (type == EntityType::none)
        return false;
    if (type != EntityType::directory)
        throw RecordPathError();
    return true;
}

// lstat looks at a link itself, so a link yields nothing, just like a missing entry, a folder or a
// failed call; callers then keep the entry. Nanoseconds are cut to whole microseconds: 5 s and
// 1,999 ns give 5,000,001.
std::optional<UtcTime> modifiedAt(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return UtcTime::fromMicros(qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000);
}

// The whole listing is taken before the caller deletes anything, and it does not descend into
// subfolders. System and Hidden also bring in broken links, special files and dot names, which the
// callers' type checks drop.
QStringList namesIn(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                               QDir::Name);
}

} // namespace

int cleanupStaleUploads(const QString &root, FileSyncOps &ops) {
    if (!requireFolderIfPresent(root))
        return 0;
    // Only the end is anchored because the whole path is matched: "clip.<32 lower-case hex
    // digits>.uploading.mp4" fits in whatever folder it lies, "clip.mp4" does not.
    static const QRegularExpression upload(QStringLiteral(R"(\.[0-9a-f]{32}\.uploading\.(?:jpg|mp4)$)"));
    int count = 0;
    // Recursive, never into linked folders.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!upload.match(path).hasMatch() || entityTypeOf(path) != EntityType::file)
            continue;
        if (isInsideRecordsDirectory(root, path) && ops.removeFile(path))
            ++count;
    }
    return count;
}

int cleanupOrphanPosters(const QString &root, const QSet<QString> &posterNamesToKeep, FileSyncOps &ops) {
    const QString posters = postersDirectory(root);
    if (!requireFolderIfPresent(posters))
        return 0;
    // Names are kept in cleaned form, so "posters//x.jpg" is stored as "posters/x.jpg", the form
    // the lookup below builds.
    QSet<QString> keep;
    for (const QString &name : posterNamesToKeep)
        if (isSafeRelativeName(name))
            keep.insert(QDir::cleanPath(name));
    static const QRegularExpression posterName(QStringLiteral(R"(^[0-9a-f]{32}\.jpg$)"));
    int count = 0;
    for (const QString &name : namesIn(posters)) {
        const QString path = posters + QLatin1Char('/') + name;
        if (!posterName.match(name).hasMatch() || entityTypeOf(path) != EntityType::file)
            continue;
        ensureInsideRoot(root, path);
        // The names to keep carry the folder, the listing does not, hence the prefix.
        if (!keep.contains(QStringLiteral("posters/") + name) && isInsideRecordsDirectory(root, path) &&
            ops.removeFile(path))
            ++count;
    }
    return count;
}

int cleanupOrphanMedia(const QString &root, const QSet<QString> &mediaNamesToKeep, UtcTime cutoff,
                       FileSyncOps &ops) {
    if (!requireFolderIfPresent(root))
        return 0;
    // The names allocateRecordMediaName gives: "<alias>_<yyyyMMdd>_<HHmmss>[-n].<jpg|mp4>".
    static const QRegularExpression mediaName(
        QStringLiteral(R"(^.+_[0-9]{8}_[0-9]{6}(?:-[0-9]+)?\.(?:jpg|mp4)$)"));
    int count = 0;
    for (const QString &name : namesIn(root)) {
        // Compared as given, without cleaning: the names to keep must be bare file names.
        if (!mediaName.match(name).hasMatch() || mediaNamesToKeep.contains(name))
            continue;
        const QString path = root + QLatin1Char('/') + name;
        const std::optional<UtcTime> modified = modifiedAt(path);
        // A file modified exactly at the cutoff stays, and so does one whose time can't be read.
        if (!modified || !(*modified < cutoff))
            continue;
        if (isInsideRecordsDirectory(root, path) && ops.removeFile(path))
            ++count;
    }
    return count;
}

int cleanupCaptureTemp(const QString &captureTemp, UtcTime now) {
    if (!requireFolderIfPresent(captureTemp))
        return 0;
    // Two shapes: a UUID-like name, with or without "_poster", ending in .jpg or .mp4, and a
    // 32-digit manifest name, with or without its upload suffix.
    static const QRegularExpression scratch(QStringLiteral(
        R"(^(?:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?:_poster)?\.(?:jpg|mp4)|)"
        R"([0-9a-f]{32}\.manifest\.json(?:\.[0-9a-f]{32}\.uploading)?)$)"));
    // The age limit is 86,400,000,000 µs, 24 hours; here a file exactly that old is deleted.
    const UtcTime cutoff = now.addMicros(-captureTempMaxAgeMicros);
    // The throw reads errno, so no other call may come between.
    const auto folderReal = realPathOf(captureTemp);
    if (!folderReal)
        throw std::system_error(errno, std::generic_category(), "realpath");
    int count = 0;
    for (const QString &name : namesIn(captureTemp)) {
        if (!scratch.match(name).hasMatch())
            continue;
        const QString path = captureTemp + QLatin1Char('/') + name;
        try {
            const std::optional<UtcTime> modified = modifiedAt(path);
            if (!modified || *modified > cutoff)
                continue;
            // Both sides are resolved, so the comparison also holds when a parent of the folder is
            // a link.
            const auto real = realPathOf(path);
            if (real && isStrictlyBelow(*folderReal, *real) &&
                ::unlink(QFile::encodeName(path).constData()) == 0)
                ++count;
        } catch (const std::system_error &) {
            // One unreadable scratch file does not stop the clean-up of the others.
        }
    }
    return count;
}
