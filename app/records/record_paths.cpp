/*
 * Decides which paths under the records folder may be read, created or deleted. A name passes a
 * text check first, which needs no disk access, and is joined to the root; the disk checks follow,
 * looking at the entry without following links and comparing real paths so that a link in a parent
 * folder can't lead outside. The folder, naming and deletion functions build on these two layers.
 * Refused paths mostly surface as RecordPathError, failed system calls as std::system_error.
 */
#include "records/record_paths.h"

#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void throwErrno(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Makes a relative path absolute against the working directory and removes "." and ".." and a
// trailing slash, so that paths can be compared as text. Links are not resolved.
QString normalisedAbsolute(const QString &path) {
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Both paths must exist, since realpath fails on a missing one and the answer is then false.
bool isRealPathInside(const QString &root, const QString &path) {
    const auto r = realPathOf(root);
    const auto p = realPathOf(path);
    return r && p && isStrictlyBelow(*r, *p);
}

} // namespace

// lstat describes the entry itself, so a link is reported as a link whatever it points to.
EntityType entityTypeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so nothing can exist there
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return EntityType::none;
        throwErrno("lstat");
    }
    if (S_ISLNK(st.st_mode))
        return EntityType::link;
    if (S_ISREG(st.st_mode))
        return EntityType::file;
    if (S_ISDIR(st.st_mode))
        return EntityType::directory;
    return EntityType::other;
}

std::optional<QString> realPathOf(const QString &path) {
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QDir::cleanPath(QFile::decodeName(buffer));
}

// Compares text only, so both paths must be normalised the same way. The added slash keeps
// "/data/rec" from matching "/data/records/x", and a root of "/" is not doubled. Equal paths give
// false.
bool isStrictlyBelow(const QString &outer, const QString &inner) {
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix) && inner.size() > prefix.size();
}

bool isSafeRelativeName(const QString &name) {
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('/')) ||
        name.endsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : name)
        if (c.unicode() <= 0x1f || c.unicode() == 0x7f)
            return false;
    // Cleaning would change names such as "a//b", "./a" or "a/../b", so a difference means that
    // the name is not in its plain form.
    if (QDir::cleanPath(name) != name)
        return false;
    for (const QStringView segment : QStringView(name).split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

// The file needn't exist and links are not examined, so callers that touch the disk check the
// entry's type and real path themselves.
QString resolveRecordPath(const QString &root, const QString &name) {
    if (!isSafeRelativeName(name))
        throw RecordPathError();
    const QString path = QDir::cleanPath(normalisedAbsolute(root) + QLatin1Char('/') + name);
    ensureInsideRoot(root, path);
    return path;
}

std::optional<QString> recordPathIfSafe(const QString &root, const QString &name) {
    try {
        return resolveRecordPath(root, name);
    } catch (const RecordPathError &) {
        return std::nullopt;
    }
}

void ensureInsideRoot(const QString &root, const QString &path) {
    if (!isStrictlyBelow(normalisedAbsolute(root), normalisedAbsolute(path)))
        throw RecordPathError();
}

QString postersDirectory(const QString &root) {
    return normalisedAbsolute(root) + QStringLiteral("/posters");
}

bool isInsideRecordsDirectory(const QString &root, const QString &path) {
    try {
        // A root that is itself a link is refused, even if it leads to a real folder.
        return entityTypeOf(root) == EntityType::directory && isRealPathInside(root, path);
    } catch (const std::exception &) {
        return false;
    }
}

bool isStoredRecordFile(const QString &root, const QString &name) {
    // Resolved outside the try block, so an unsafe name throws RecordPathError, while a disk error
    // below only gives false.
    const QString path = resolveRecordPath(root, name);
    try {
        return entityTypeOf(path) == EntityType::file && isInsideRecordsDirectory(root, path);
    } catch (const std::system_error &) {
        return false;
    }
}

void ensureDirectory(const QString &path, const std::optional<QString> &within) {
    EntityType type = entityTypeOf(path);
    if (type == EntityType::link || type == EntityType::file)
        throw RecordPathError();
    if (type == EntityType::none) {
        // mkpath reports only success or failure, so a general I/O error stands in for the missing
        // errno.
        if (!QDir().mkpath(path))
            throw std::system_error(EIO, std::generic_category(), "mkdir");
        // The type is read again because the folder test below must judge what is there now.
        type = entityTypeOf(path);
    }
    if (type != EntityType::directory)
        throw RecordPathError();
    // This has to come after the creation, because a real path exists only for an existing folder.
    if (within && !isRealPathInside(*within, path))
        throw RecordPathError();
}

void ensureRecordDirectories(const QString &root) {
    // The root comes first: the posters folder is checked against the root's real path.
    ensureDirectory(root);
    ensureDirectory(postersDirectory(root), root);
}

QString ensureMetadataDirectory(const QString &root) {
    ensureRecordDirectories(root);
    const QString metadata = resolveRecordPath(root, QStringLiteral(".metadata"));
    const EntityType type = entityTypeOf(metadata);
    if (type == EntityType::none) {
        // mkdir is used directly so that the folder is private from the moment it exists. EEXIST
        // is accepted because something else may have created it since the type was read; the
        // check below decides whether it will do.
        if (::mkdir(QFile::encodeName(metadata).constData(), 0700) != 0 && errno != EEXIST)
            throwErrno("mkdir");
    } else if (type != EntityType::directory) {
        throw RecordPathError();
    }
    if (entityTypeOf(metadata) != EntityType::directory || !isRealPathInside(root, metadata))
        throw RecordPathError();
    return metadata;
}

// Meant for a path about to be written or unlinked: a link, folder or special file there is
// refused.
void requireFileOrAbsent(const QString &path) {
    const EntityType type = entityTypeOf(path);
    if (type != EntityType::none && type != EntityType::file)
        throw RecordPathError();
}

AllocatedMediaName allocateRecordMediaName(const QString &root, const QString &alias, RecordKind kind,
                                           const QString &recordId, QSet<QString> &reserved,
                                           UtcTime capturedAt) {
    if (!isOpaqueId(recordId))
        throw RecordPathError();
    ensureRecordDirectories(root);
    const QString base = buildMediaFileName(alias, kind, capturedAt);
    // Names are compared in lower case, so "A.jpg" and "a.jpg" count as taken by each other even
    // before either file exists.
    QSet<QString> reservedLower;
    for (const QString &name : reserved)
        reservedLower.insert(name.toLower());
    for (int attempt = 1; attempt <= 10'000; ++attempt) {
        const QString candidate = attempt == 1 ? base : uniqueFileNameWithSuffix(base, attempt);
        const QString path = resolveRecordPath(root, candidate);
        if (entityTypeOf(path) == EntityType::none && !reservedLower.contains(candidate.toLower())) {
            // No file is created here. Until the caller writes one, the entry in reserved is what
            // keeps the next call from choosing the same name, so pass the same set to related
            // calls.
            reserved.insert(candidate);
            return {candidate, path};
        }
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            ("Could not allocate a Record media name: " + root.toStdString()));
}

// Puts the token before the extension, so the temporary file keeps its type and its folder:
// "/r/a.jpg" becomes "/r/a.<token>.uploading.jpg".
QString uploadTempPath(const QString &root, const QString &target, const QString &token) {
    if (!isOpaqueId(token))
        throw RecordPathError();
    ensureInsideRoot(root, target);
    const QString path = normalisedAbsolute(target);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: "/r.d/clip" has no extension, and the
    // suffix goes at the end.
    const bool hasExtension = dot > slash;
    const QString stem = hasExtension ? path.left(dot) : path;
    const QString extension = hasExtension ? path.mid(dot) : QString();
    return stem + QLatin1Char('.') + token + QStringLiteral(".uploading") + extension;
}

void ensureCaptureSourcePath(const QString &captureTemp, const QString &path) {
    const QString c = normalisedAbsolute(captureTemp);
    const QString p = normalisedAbsolute(path);
    bool ok = false;
    try {
        // The cheap text test runs first, then the type, which refuses a link, and last the real
        // path, which catches a link in a parent folder. A disk error counts as a refusal.
        ok = isStrictlyBelow(c, p) && entityTypeOf(p) == EntityType::file && isRealPathInside(c, p);
    } catch (const std::system_error &) {
        ok = false;
    }
    if (!ok)
        throw WebcamProtocolError(422, QStringLiteral("capture-write-failed"));
}

void deleteRecordFile(const QString &root, const QString &name, bool allowMissing) {
    const QString path = resolveRecordPath(root, name);
    const EntityType type = entityTypeOf(path);
    // allowMissing excuses only an absent file; an unsafe name or an entry of another type still
    // throws.
    if (type == EntityType::none && allowMissing)
        return;
    // unlink() removes a link itself, never its target; still, a link here is not ours to remove, and a
    // records folder that became a link fails isInsideRecordsDirectory.
    if (type != EntityType::file || !isInsideRecordsDirectory(root, path))
        throw RecordPathError();
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throwErrno("unlink");
}
