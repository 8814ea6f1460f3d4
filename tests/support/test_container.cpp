/*
 * Builds containers whose preference store lives in the caller's temporary directory. That
 * directory must outlive the container, since QTemporaryDir by default deletes its files when
 * destroyed.
 */
#include "support/test_container.h"

#include "core/local_device_info.h"
#include "core/persistence_service.h"
#include "core/startup.h"
#include "net/security_context.h"
#include "support/await_task.h"

std::unique_ptr<AppContainer> makeTestContainer(const QTemporaryDir &dir) {
    return std::make_unique<AppContainer>(testContainerOverrides(dir));
}

AppContainer::Overrides testContainerOverrides(const QTemporaryDir &dir) {
    const PersistenceLocations where{dir.filePath(QStringLiteral("p.json")),
                                     dir.filePath(QStringLiteral("s"))};
    const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
    AppContainer::Overrides overrides;
    // Waits for the store here, so callers get finished overrides without running a coroutine
    // themselves.
    overrides.persistence = awaitTask(initPersistence(where, generate));
    overrides.deviceRawInfo =
        std::make_shared<const LocalDeviceInfo>(LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
    return overrides;
}
