#pragma once

#include "core/model/record_entry.h"

#include <QSet>
#include <QString>

// Every path the records code opens, writes, renames or deletes by a record's name goes through here and
// is proven to lie inside the records folder, also after resolving links. Entity types are read without
// following links: a link where a file or folder belongs is refused, never followed.
//
// These run synchronously: each is a handful of lstat/realpath calls on a local folder.

enum class EntityType { none, file, directory, link, other };

// The type of what is at path, not following a final link. Errors other than "nothing there" throw
// std::system_error.
EntityType entityTypeOf(const QString &path);

struct AllocatedMediaName {
    QString name;
    QString path;
};

bool isSafeRelativeName(const QString &name);
QString resolveRecordPath(const QString &root, const QString &name);
// The path of name inside root, or none when the name fails the path checks.
std::optional<QString> recordPathIfSafe(const QString &root, const QString &name);
void ensureInsideRoot(const QString &root, const QString &path);
QString postersDirectory(const QString &root);
bool isInsideRecordsDirectory(const QString &root, const QString &path);
bool isStoredRecordFile(const QString &root, const QString &name);
void ensureDirectory(const QString &path, const std::optional<QString> &within = std::nullopt);
void ensureRecordDirectories(const QString &root);
QString ensureMetadataDirectory(const QString &root);
void requireFileOrAbsent(const QString &path);
AllocatedMediaName allocateRecordMediaName(const QString &root, const QString &alias, RecordKind kind,
                                           const QString &recordId, QSet<QString> &reserved,
                                           UtcTime capturedAt);
QString uploadTempPath(const QString &root, const QString &target, const QString &token);
// Throws WebcamProtocolError 422 "capture-write-failed" unless path is a plain file inside captureTemp.
void ensureCaptureSourcePath(const QString &captureTemp, const QString &path);
void deleteRecordFile(const QString &root, const QString &name, bool allowMissing);

// The real path (all links resolved), or nothing on any error.
std::optional<QString> realPathOf(const QString &path);
// Whether inner is strictly below outer, both normalised absolute paths.
bool isStrictlyBelow(const QString &outer, const QString &inner);
