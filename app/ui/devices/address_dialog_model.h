#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;

struct AddressInput {
    QString host;
    quint16 port = 0;
    friend bool operator==(const AddressInput &, const AddressInput &) = default;
};

// "IP[:port]": the host must be four decimal octets 0-255 (given back in their plain form, so that no
// resolver reads "010" as octal); a second part that is an integer replaces defaultPort, and is nothing
// (a failed lookup) outside 1-65535; anything else there keeps defaultPort; further parts are ignored.
// Nothing for any other host.
std::optional<AddressInput> parseAddressInput(const QString &typed, int defaultPort);

// The address dialog: looks a device up by the address typed in and pairs with it.
class AddressDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Set by a failed lookup and kept until the dialog closes.
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(int defaultPort READ defaultPort NOTIFY defaultPortChanged)
    Q_PROPERTY(int routeId MEMBER routeId_)
public:
    explicit AddressDialogModel(QObject *parent = nullptr);

    bool busy() const { return busy_; }
    bool failed() const { return failed_; }
    int defaultPort() const;

    // The button or Enter, with the field's text as typed.
    Q_INVOKABLE void submit(const QString &typed);

Q_SIGNALS:
    void busyChanged();
    void failedChanged();
    void defaultPortChanged();

private:
    QCoro::Task<> lookUp(AddressInput address);
    void fail();

    AppContainer *container_ = nullptr;
    bool busy_ = false;
    bool failed_ = false;
    int routeId_ = -1;
};
