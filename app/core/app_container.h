#pragma once

#include "core/errors.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

class PersistenceService;
struct LocalDeviceInfo;
struct DynamicColors;

// A type the container can create: it has `static std::unique_ptr<T> create(AppContainer &)`.
template <typename T>
concept Provided = std::derived_from<T, QObject> && requires(class AppContainer &c) {
    { T::create(c) } -> std::convertible_to<std::unique_ptr<T>>;
};

// The app-wide state container. It creates each notifier on first use, keeps it for the app's lifetime
// and destroys them all, newest first, when it is destroyed. Start-up gives it four values up front.
class AppContainer {
public:
    struct Overrides {
        std::shared_ptr<PersistenceService> persistence;
        std::shared_ptr<const LocalDeviceInfo> deviceRawInfo;
        QStringList arguments;
        // Set (possibly to "none") once start-up has looked for the platform's colours.
        std::shared_ptr<const std::shared_ptr<const DynamicColors>> dynamicColors;
    };

    explicit AppContainer(Overrides overrides = {});
    ~AppContainer();
    AppContainer(const AppContainer &) = delete;
    AppContainer &operator=(const AppContainer &) = delete;

    PersistenceService &persistence() const;
    const LocalDeviceInfo &deviceRawInfo() const;
    const QStringList &arguments() const { return overrides_.arguments; }
    // The colours the platform suggested at start, or null for none.
    std::shared_ptr<const DynamicColors> dynamicColors() const;

    template <Provided T> T &get() {
        const std::type_index key(typeid(T));
        if (auto it = instances_.find(key); it != instances_.end())
            return *static_cast<T *>(it->second);
        if (disposed_)
            throw StateError(QStringLiteral("The app container is disposed"));
        std::unique_ptr<T> created = T::create(*this);
        T *raw = created.get();
        instances_.emplace(key, raw);
        order_.push_back(std::move(created));
        notifyCreated(key, raw);
        return *raw;
    }
    template <Provided T> T *find() const {
        const auto it = instances_.find(std::type_index(typeid(T)));
        return it == instances_.end() ? nullptr : static_cast<T *>(it->second);
    }

    // Hands T to `attach` once it exists: at once when it does, else right after whoever reads it first has
    // made it. Never creates it; nothing is called once `context` is gone.
    template <Provided T> void whenCreated(QObject *context, std::function<void(T &)> attach) {
        if (T *existing = find<T>()) {
            attach(*existing);
            return;
        }
        waiters_[std::type_index(typeid(T))].push_back(
            {QPointer<QObject>(context),
             [attach = std::move(attach)](QObject *created) { attach(*static_cast<T *>(created)); }});
    }

    // Destroys every notifier, newest first. Runs at the latest in the destructor.
    void dispose();
    bool isDisposed() const { return disposed_; }

    // The container reachable from code outside the view tree (tray, exit); set while one is mounted.
    static AppContainer *global();
    static void setGlobal(AppContainer *container);

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(QObject *)> attach;
    };
    void notifyCreated(std::type_index key, QObject *created);

    Overrides overrides_;
    std::unordered_map<std::type_index, QObject *> instances_;
    std::vector<std::unique_ptr<QObject>> order_;
    std::unordered_map<std::type_index, std::vector<Waiter>> waiters_;
    bool disposed_ = false;
};
