#pragma once

#include <QObject>
#include <memory>

class AppContainer;
class PostLaunchSteps;

// The app shell behind the root view: the home page's post-launch work and the shell's messages.
class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool homeReady READ homeReady NOTIFY homeReadyChanged)
public:
    explicit AppShell(AppContainer &container, QObject *parent = nullptr);
    ~AppShell() override;

    bool homeReady() const { return homeReady_; }
    // Called once after the home page's first frame: selects the webcam tab and runs post-launch.
    void homeFirstFrame(std::shared_ptr<PostLaunchSteps> steps);
    void showError(const QString &text);
    void showMessage(const QString &text);

Q_SIGNALS:
    void homeReadyChanged();

private:
    // The network services restart whenever this device's addresses change.
    void onNetworkStateChanged();

    AppContainer &container_;
    bool homeReady_ = false;
    bool started_ = false;
};
