#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// What the about page shows besides its translated texts: the version, the publisher line, the
// publisher's web pages (settings of the build) and which platforms line applies.
class AboutModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString publisherLine READ publisherLine NOTIFY publisherLineChanged)
    Q_PROPERTY(QString homepageLabel READ homepageLabel CONSTANT)
    Q_PROPERTY(bool appStorePlatform READ appStorePlatform CONSTANT)
    Q_PROPERTY(QStringList licenses READ licenses CONSTANT)
public:
    explicit AboutModel(QObject *parent = nullptr);

    // The application's version without a build number; empty when it is not known.
    static QString version();
    // "© 2026 Orvane", with the year of now.
    QString publisherLine() const;
    // The address of the publisher's site as shown on its button: "orvane.app".
    static QString homepageLabel();
    // macOS and iOS offer the app in the App Store.
    static bool appStorePlatform();
    // "name — licence" per piece of software built into the app.
    static QStringList licenses();

    Q_INVOKABLE void openHomepage() const;
    Q_INVOKABLE void openTermsOfUse() const;
    Q_INVOKABLE void openPrivacyPolicy() const;
    // Re-reads the year: the page asks on every build.
    Q_INVOKABLE void refresh() { Q_EMIT publisherLineChanged(); }

Q_SIGNALS:
    void publisherLineChanged();
};
