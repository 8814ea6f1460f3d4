#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Names and copies of record files written outside the records folder (a folder the user picked, the
// gallery album).

// Backslashes become "/", empty, "." and ".." parts are dropped and ":", "/" and control characters in a
// part become "_" (a leading "/" is a part of its own: "_/abs/x.jpg"); "file" when nothing is left.
QString sanitizeRelativePath(const QString &name);
// Where a record's file goes in folder: the cleaned name itself when overwriting, else the first free
// numbered variant. Creates the folders on the way.
QString exportTargetPath(const QString &mediaName, bool overwrite, const QString &folder);
// The name itself or the first of name-2 .. name-10000 with no file in folder; FileSystemError after
// that. Creates the folder.
QString uniqueExportFileName(const QString &folder, const QString &name);
// One record's file to export: its name in the records folder and its path.
struct ExportSource {
    QString mediaName;
    QString path;
};
// What saving a selection works out before it asks: each source's target (its cleaned name in folder)
// and the targets another file holds already (a dangling link counts), relative to folder.
struct ExportCheck {
    QList<QString> targets;
    QStringList conflicts;
};
// Creates the folders on the way; throws as exportTargetPath does. Blocking.
ExportCheck checkExportTargets(const QList<ExportSource> &sources, const QString &folder);
// Copies source over target through a hidden sibling that is renamed into place, so a failed copy never
// leaves a partial file under the target's name. FileSystemError on failure. Blocking.
void copyFileReplacing(const QString &source, const QString &target);
// Whether both paths name one file (device and inode, links followed); false when either is missing.
bool isSameFile(const QString &a, const QString &b);
