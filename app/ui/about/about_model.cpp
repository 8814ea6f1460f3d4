/*
 * Supplies the about page with texts made from build constants, the loaded Qt and the system
 * clock, and hands the publisher's pages to the desktop to open. Nothing is stored: each getter
 * works out its value when called, so a new year shows once refresh makes QML read the publisher
 * line again.
 */
#include "ui/about/about_model.h"

#include "core/platform.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>

namespace {

void openPage(const char *address) {
    // Whether the page could be opened is not checked.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address)));
}

} // namespace

AboutModel::AboutModel(QObject *parent) : QObject(parent) {}

QString AboutModel::version() {
    QString text = QCoreApplication::applicationVersion();
    // With no application version set, the build's own constant stands in.
    if (text.isEmpty())
        text = QStringLiteral(LUMIVEX_VERSION);
    // "1.2.3+45": the build number is not shown.
    if (const qsizetype plus = text.indexOf(QLatin1Char('+')); plus >= 0)
        text.truncate(plus);
    return text;
}

QString AboutModel::publisherLine() const {
    return QStringLiteral("© %1 %2").arg(QDate::currentDate().year()).arg(QStringLiteral(LUMIVEX_PUBLISHER));
}

QString AboutModel::homepageLabel() {
    const QUrl url(QStringLiteral(LUMIVEX_HOMEPAGE_URL));
    // A path of just "/" is dropped, a longer one stays: "orvane.app" with "/app" gives
    // "orvane.app/app".
    return url.host() + (url.path() == QLatin1String("/") ? QString() : url.path());
}

bool AboutModel::appStorePlatform() {
    return isPlatformIn({Platform::MacOS, Platform::IOS});
}

// qVersion gives the Qt loaded at run time, which can differ from the one compiled against.
QStringList AboutModel::licenses() {
    return {
        QStringLiteral("Qt %1 — LGPL-3.0").arg(QString::fromLatin1(qVersion())),
        QStringLiteral("QCoro — MIT"),
        QStringLiteral("GStreamer — LGPL-2.1"),
        QStringLiteral("OpenSSL — Apache-2.0"),
        QStringLiteral("ICU — Unicode-3.0"),
        QStringLiteral("nlohmann/json — MIT"),
        QStringLiteral("http-parser — MIT"),
        QStringLiteral("Avahi — LGPL-2.1"),
        QStringLiteral("Material Icons — Apache-2.0"),
        QStringLiteral("Material Design Icons — Apache-2.0"),
    };
}

void AboutModel::openHomepage() const {
    openPage(LUMIVEX_HOMEPAGE_URL);
}

void AboutModel::openTermsOfUse() const {
    openPage(LUMIVEX_TERMS_URL);
}

void AboutModel::openPrivacyPolicy() const {
    openPage(LUMIVEX_PRIVACY_URL);
}
