#pragma once

#include "core/app_container.h"

#include <QTemporaryDir>
#include <memory>

// An app container over a fresh preference store and identity in dir, on a device of type mac whose
// model is "Linux".
std::unique_ptr<AppContainer> makeTestContainer(const QTemporaryDir &dir);
// What makeTestContainer builds its container from, for tests that add overrides of their own.
AppContainer::Overrides testContainerOverrides(const QTemporaryDir &dir);
