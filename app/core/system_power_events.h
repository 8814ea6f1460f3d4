#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

// The system's sleep, wake and terminate notifications, delivered on the event loop as "sleep", "woke_up"
// and "terminate_app". The platform keeps the system waiting (where it can) until the handler's task has
// finished.
class SystemPowerEvents {
public:
    using Handler = std::function<QCoro::Task<>(QString event)>;
    virtual ~SystemPowerEvents() = default;

    virtual void setHandler(Handler handler) = 0;
    // The app has finished its clean-up for a pending termination; the system may end it now.
    virtual QCoro::Task<> terminateWindow() = 0;
};
