/*
 * Turns an instant, a skeleton and a language tag into text through ICU. A formatter is looked up
 * or built for the tag and skeleton, given the time's own zone, and then asked to format the
 * milliseconds since the epoch. Formatters are shared between calls, so the zone has to be set
 * before each use. A failure on the ICU side ends as a null formatter, which the public function
 * logs and answers with an empty text.
 */
#include "i18n/locale_date_format.h"

#include "core/logging.h"

#include <QTimeZone>
#include <map>
#include <memory>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace {

icu::UnicodeString toIcu(QStringView text) {
    // The length is passed because a string view need not end in a null character.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text) {
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Building a pattern generator loads the locale's data: one per tag and skeleton, kept for the run
// (everything here runs on the UI thread).
icu::SimpleDateFormat *formatterFor(const QString &languageTag, QStringView skeleton) {
    static std::map<std::pair<QString, QString>, std::unique_ptr<icu::SimpleDateFormat>> cache;
    const auto key = std::make_pair(languageTag, skeleton.toString());
    if (const auto it = cache.find(key); it != cache.end())
        return it->second.get();

    // One status runs through the steps, and a failure returns before the cache is touched. A
    // failed tag is therefore tried again on the next call.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(languageTag.toStdString(), status);
    if (U_FAILURE(status))
        return nullptr;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
    if (U_FAILURE(status))
        return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    return cache.emplace(key, std::move(format)).first->second.get();
}

std::unique_ptr<icu::TimeZone> icuZoneOf(const QDateTime &time) {
    if (time.timeSpec() == Qt::UTC)
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
    const QByteArray id = time.timeZone().id();
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString())));
    // ICU answers an id it does not know with its "unknown" zone, not with null. The sign is
    // written separately because whole hours can lose it: -30 minutes divides to 0 hours but must
    // give GMT-00:30. An offset of -12600 seconds is -210 minutes and gives GMT-03:30.
    if (*zone == icu::TimeZone::getUnknown()) {
        // A zone ICU lacks: a fixed offset still gives the right wall clock for this instant.
        const int offsetMinutes = time.offsetFromUtc() / 60;
        const QString custom = QStringLiteral("GMT%1%2:%3")
                                   .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                   .arg(std::abs(offsetMinutes) / 60, 2, 10, QLatin1Char('0'))
                                   .arg(std::abs(offsetMinutes) % 60, 2, 10, QLatin1Char('0'));
        zone.reset(icu::TimeZone::createTimeZone(toIcu(custom)));
    }
    return zone;
}

} // namespace

QString formatDateSkeleton(const QDateTime &time, QStringView skeleton, const QString &languageTag) {
    if (!time.isValid())
        return {};
    icu::SimpleDateFormat *format = formatterFor(languageTag, skeleton);
    if (!format) {
        static const Logger log(QStringLiteral("Translations"));
        log.warning(QStringLiteral("No date format for ") + languageTag);
        return {};
    }
    // The cached formatter still carries the zone of the previous call. ICU copies the zone here,
    // so the temporary may end with this statement.
    format->setTimeZone(*icuZoneOf(time));
    icu::UnicodeString out;
    format->format(static_cast<UDate>(time.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}
