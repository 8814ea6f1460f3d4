#pragma once

#include "core/app_container.h"
#include "core/logging.h"

#include <QJSEngine>

// QML's instance of a service that the global app container owns. Never throws into QML: without a
// container (or when creating the service fails) QML gets a detached instance of its own and the failure
// is logged.
template <typename T> T *containerSingleton(QJSEngine *engine) {
    try {
        if (AppContainer *container = AppContainer::global()) {
            T *service = &container->get<T>();
            QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
            return service;
        }
        Logger(QStringLiteral("UI"))
            .severe(QStringLiteral("No app container for ") + QLatin1String(T::staticMetaObject.className()));
    } catch (...) {
        Logger(QStringLiteral("UI"))
            .severe(QStringLiteral("Could not create ") + QLatin1String(T::staticMetaObject.className()),
                    errorText(std::current_exception()));
    }
    return new T(engine);
}
