#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class SettingsNotifier;
class SnackBarMessenger;
class ThemeNotifier;

// Stores the accent colour as the user picks it. A drag over the colour wheel changes it at every mouse
// move, and each store rewrites and flushes the preference file: the theme shows every change at once,
// the store takes at most one every storeInterval, and the last change is always stored. Owned by the
// container, so a change made just before the dialog closed is still stored after it.
class AccentColorWriter : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds storeInterval{100};

    AccentColorWriter(SettingsNotifier &settings, ThemeNotifier &theme, SnackBarMessenger &snackBars,
                      QObject *parent = nullptr);
    ~AccentColorWriter() override;
    static std::unique_ptr<AccentColorWriter> create(AppContainer &container);

    // The colour picked now (none: dynamic colour).
    void change(std::optional<QColor> color);
    // Stores a change that waits for its turn now.
    void flush();
    // What the user sees: the change waiting to be stored, else the stored colour.
    std::optional<QColor> current() const;

Q_SIGNALS:
    void changed();

private:
    void storeNow();
    QCoro::Task<> write(std::optional<QColor> color);

    SettingsNotifier &settings_;
    ThemeNotifier &theme_;
    SnackBarMessenger &snackBars_;
    std::optional<std::optional<QColor>> pending_;
    QElapsedTimer sinceStore_;
    QTimer timer_;
    int writing_ = 0;
};
