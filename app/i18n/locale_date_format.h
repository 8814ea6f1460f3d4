#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

// Formats an instant in the given locale's own pattern for an ICU skeleton ("yMd" gives 3/4/2026 in
// English and 4.3.2026 in German; "jm" the locale's hour cycle). The wall clock is that of the time's
// own zone (local time for a local QDateTime). An invalid time gives the empty text; a tag ICU does not
// know falls back to its root locale rather than failing.
QString formatDateSkeleton(const QDateTime &time, QStringView skeleton, const QString &languageTag);
