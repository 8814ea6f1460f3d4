#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

class CoordinatorSessionWatch;

// The card at the top of the webcam tab: whether another device views or records this one's webcam, with
// the action that ends that session; the hint to pick a device when there is none.
class ConnectionStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An incoming session stands.
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    // Its recording state is not idle (starting and finishing count).
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    // The hint, or the controller's name (isolated) followed by what it does.
    Q_PROPERTY(QString text READ text NOTIFY changed)
public:
    explicit ConnectionStatusModel(QObject *parent = nullptr);
    ~ConnectionStatusModel() override;

    bool hasSession() const { return peer_.has_value(); }
    bool recording() const { return recording_; }
    QString text() const;

    // Ends the incoming session at once, telling the controller; presses while an end runs are dropped.
    Q_INVOKABLE void endSession();

Q_SIGNALS:
    void changed();

private:
    void refresh();
    QCoro::Task<> runEnd();

    CoordinatorSessionWatch *watch_ = nullptr;
    std::optional<QString> peer_;
    bool recording_ = false;
    bool ending_ = false;
};
