#pragma once

#include "core/completer.h"
#include "core/model/record_entry.h"
#include "core/notifier.h"

#include <QList>
#include <qcoro/qcorotask.h>

class AppContainer;

// The records store: the stored photos and videos, newest first. Created on first use, when it starts
// loading; `initialized()` completes once the load has finished.
class RecordsNotifier : public StateNotifier<QList<RecordEntry>> {
    Q_OBJECT
public:
    explicit RecordsNotifier(QString recordsRoot);
    static std::unique_ptr<RecordsNotifier> create(AppContainer &container);

    const QString &recordsRoot() const { return recordsRoot_; }
    QCoro::Task<> initialized() const;
    bool isReady() const { return initialized_.isCompleted(); }

Q_SIGNALS:
    void ready();

private:
    void finishLoading();

    QString recordsRoot_;
    Completer<> initialized_;
};
