#pragma once

#include "core/home_tab.h"
#include "net/server_state.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class ServerNotifier;
struct SettingsState;

// Whether the post-launch work that the home page starts after its first frame has finished.
class HomeStartupState : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<HomeStartupState> create(AppContainer &) {
        return std::make_unique<HomeStartupState>();
    }
    bool finished() const { return finished_; }
    void markFinished() {
        if (finished_)
            return;
        finished_ = true;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool finished_ = false;
};

// Stops the server and starts it again with the name and port of the settings; the new state, or none.
// Errors go to the caller.
QCoro::Task<std::optional<ServerState>> restartServer(ServerNotifier &server, SettingsState settings);

// The home page: the current tab, the restart offer, the records view mode and the page's actions.
class HomePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged)
    Q_PROPERTY(bool showRestartServer READ showRestartServer NOTIFY showRestartServerChanged)
    Q_PROPERTY(bool gridView READ gridView NOTIFY gridViewChanged)
    Q_PROPERTY(bool recordsSelectionMode READ recordsSelectionMode WRITE setRecordsSelectionMode NOTIFY
                   recordsSelectionModeChanged)
public:
    explicit HomePageModel(QObject *parent = nullptr);
    ~HomePageModel() override;

    int currentTab() const { return int(currentTab_); }
    bool showRestartServer() const;
    bool gridView() const;
    bool recordsSelectionMode() const { return recordsSelectionMode_; }
    void setRecordsSelectionMode(bool value);

    // 0 to 4: webcam, records, devices, settings, about. Coming back to the webcam tab runs a quick scan.
    Q_INVOKABLE void selectHomeTab(int index);
    Q_INVOKABLE void toggleGridView();
    Q_INVOKABLE void openSettingsPage();
    Q_INVOKABLE void openAboutPage();
    Q_INVOKABLE void openQuickOptions();
    Q_INVOKABLE void openAddDevice();
    // Asks with the server-error sheet, then restarts the server and scans.
    Q_INVOKABLE void restartServerFlow();

Q_SIGNALS:
    void currentTabChanged();
    void showRestartServerChanged();
    void gridViewChanged();
    void recordsSelectionModeChanged();

private:
    QCoro::Task<> runRestartServerFlow();
    void followHomeTabNotifier();
    void watchServices();

    AppContainer *container_ = nullptr;
    HomeTab currentTab_ = HomeTab::webcam;
    bool recordsSelectionMode_ = false;
};

// The welcome gate: whether the onboarding still covers the home page.
class WelcomeGateModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showWelcome READ showWelcome NOTIFY showWelcomeChanged)
public:
    explicit WelcomeGateModel(QObject *parent = nullptr);
    bool showWelcome() const { return showWelcome_; }
    // Stores that the welcome was completed; true on success (the onboarding then fades out). On failure
    // the onboarding stays and the user can try again.
    Q_INVOKABLE bool completeWelcome();

Q_SIGNALS:
    void showWelcomeChanged();

private:
    AppContainer *container_ = nullptr;
    bool showWelcome_ = false;
};
