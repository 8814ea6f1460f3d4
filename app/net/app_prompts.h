#pragma once

#include "core/model/device.h"
#include "core/model/favorite_device.h"
#include "net/server_state.h"

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;

// What peer networking needs of the screens: the pairing confirmation, the pair request page, snack bars
// and the window. The screens implement it; tests give scripted answers. Without one, nothing is shown:
// confirmations count as dismissed and no pair request page appears.
class AppPrompts {
public:
    virtual ~AppPrompts() = default;
    // The confirmation sheet; true when the user pressed "Send Pairing Request".
    virtual QCoro::Task<bool> confirmPairing(const Device &device) = 0;
    // The pair request page for a waiting request. On approval the page stores the record (as the user
    // edited it) and answers with what it stored; on decline or leaving it answers nothing. A request that
    // has ended (its answer is complete) stores nothing, and an answer after its end changes nothing.
    virtual void showPairRequest(const FavoriteDevice &pending, PairAnswer answer) = 0;
    virtual void showMessage(const QString &text) = 0;
    virtual void showError(const QString &text) = 0;
    virtual QCoro::Task<> bringWindowToFront() = 0;
};

// The container's slot for the screens' prompts.
class AppPromptsHolder : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<AppPromptsHolder> create(AppContainer &) {
        return std::make_unique<AppPromptsHolder>();
    }
    void set(std::shared_ptr<AppPrompts> prompts) { prompts_ = std::move(prompts); }
    // Null while no screen is there to ask.
    std::shared_ptr<AppPrompts> get() const { return prompts_; }

private:
    std::shared_ptr<AppPrompts> prompts_;
};
