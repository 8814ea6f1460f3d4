#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// The URLs the app asked the desktop to open, caught by QDesktopServices::setUrlHandler(scheme, &this,
// "open") instead of reaching another application.
struct OpenedUrls : QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};
