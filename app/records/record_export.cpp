/*
 * Turns a record's stored name into a path below a chosen folder and copies the file there. The
 * name is cleaned into slash-separated parts; the leading parts become folders and the last one
 * the file name, either as it is or numbered until it is free. Checking a selection uses the
 * overwriting form, so the folders exist afterwards and its targets can be handed to
 * copyFileReplacing. Failures to create a folder, find a name or copy are thrown as
 * FileSystemError.
 */
#include "records/record_export.h"

#include "core/model/record_entry.h"
#include "core/secure_random.h"
#include "records/file_system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <filesystem>
#include <system_error>

namespace {

// The error text thrown after the last attempt spells this number out, so change both together.
constexpr int maxExportAttempts = 10'000;
constexpr qint64 copyChunkBytes = 1 << 20;

void makeFolder(const QString &folder) {
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Could not create the folder ") + folder);
}

} // namespace

QString sanitizeRelativePath(const QString &name) {
    static const QRegularExpression unsafe(QStringLiteral("[:/\\x00-\\x1F]"));
    QString text = name;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The split keeps empty parts, and the loop below drops them along with the dot parts:
    // "a\..\b:c.jpg" ends as "a/b_c.jpg".
    QStringList parts = text.split(QLatin1Char('/'));
    // A leading "/" is a segment of its own: "/abs/x.jpg" goes to "_/abs/x.jpg", apart from "abs/x.jpg".
    if (text.startsWith(QLatin1Char('/')))
        parts.first() = QStringLiteral("/");
    QStringList kept;
    for (QString part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            continue;
        // Dots are never replaced, so a kept segment cannot turn into "." or "..".
        kept.append(part.replace(unsafe, QStringLiteral("_")));
    }
    return kept.isEmpty() ? QStringLiteral("file") : kept.join(QLatin1Char('/'));
}

QString exportTargetPath(const QString &mediaName, bool overwrite, const QString &folder) {
    // Cleaning falls back to "file", so there is at least one part and last() is valid.
    const QStringList parts = sanitizeRelativePath(mediaName).split(QLatin1Char('/'));
    QString parent = folder;
    // The last part is left out: "trip/day/x.jpg" extends the folder by "trip" and "day" and keeps
    // "x.jpg" as the file name.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        parent = QDir(parent).filePath(parts[i]);
    if (overwrite) {
        makeFolder(parent);
        return QDir(parent).filePath(parts.last());
    }
    return uniqueExportFileName(parent, parts.last());
}

QString uniqueExportFileName(const QString &folder, const QString &name) {
    makeFolder(folder);
    const QDir dir(folder);
    for (int attempt = 1; attempt <= maxExportAttempts; ++attempt) {
        const QString candidate = attempt == 1 ? name : uniqueFileNameWithSuffix(name, attempt);
        const QString path = dir.filePath(candidate);
        // A dangling link counts as taken: writing there would follow it.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
    throw FileSystemError(QStringLiteral("Could not find an available file name after 10000 attempts: ") +
                          dir.filePath(name));
}

ExportCheck checkExportTargets(const QList<ExportSource> &sources, const QString &folder) {
    ExportCheck check;
    check.targets.reserve(sources.size());
    for (const ExportSource &source : sources) {
        // Asking for the overwriting form keeps the plain name; the numbered form would step
        // around an existing file and hide the conflict.
        const QString target = exportTargetPath(source.mediaName, true, folder);
        check.targets.append(target);
        // A target that is the source itself is no conflict. For a dangling link isSameFile is
        // false, so the link is reported.
        if ((QFileInfo::exists(target) || QFileInfo(target).isSymLink()) && !isSameFile(source.path, target))
            check.conflicts.append(QDir(folder).relativeFilePath(target));
    }
    return check;
}

void copyFileReplacing(const QString &source, const QString &target) {
    const QFileInfo info(target);
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system and can replace the target in a single step.
    const QString temp = info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1Char('.') +
                                             newRandomId().left(8) + QStringLiteral(".part"));
    // The copy is a new file (mode 0666 less the umask, or the folder's default ACL), not one with the
    // mode of the record it comes from, which only its owner may read.
    QFile in(source);
    QFile out(temp);
    QString failure;
    bool created = false;
    if (!in.open(QIODevice::ReadOnly)) {
        failure = in.errorString();
    } else if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        failure = out.errorString();
    } else {
        // NewOnly refuses an existing file, so only after this open succeeds is the temporary file
        // ours to remove on failure.
        created = true;
        for (QByteArray chunk; failure.isEmpty() && !(chunk = in.read(copyChunkBytes)).isEmpty();)
            if (out.write(chunk) != chunk.size())
                failure = out.errorString();
        // An empty read means either the end of the file or an error; only the error state tells a
        // complete copy from a cut one.
        if (failure.isEmpty() && in.error() != QFileDevice::NoError)
            failure = in.errorString();
        // Bytes may still sit in QFile's buffer. Flushing now brings out a late write error, such
        // as a full disk, before the old target is replaced.
        if (failure.isEmpty() && !out.flush())
            failure = out.errorString();
        out.close();
    }
    std::error_code error;
    // The rename replaces a link at the target itself and leaves the file it points to untouched.
    if (failure.isEmpty())
        std::filesystem::rename(std::filesystem::path(temp.toStdString()),
                                std::filesystem::path(target.toStdString()), error);
    if (error)
        failure = QString::fromStdString(error.message());
    if (!failure.isEmpty()) {
        if (created)
            QFile::remove(temp);
        throw FileSystemError(QStringLiteral("Could not copy ") + source + QStringLiteral(" to ") + target +
                              QStringLiteral(": ") + failure);
    }
}

bool isSameFile(const QString &a, const QString &b) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(a.toStdString()),
                                       std::filesystem::path(b.toStdString()), error) &&
           !error;
}
