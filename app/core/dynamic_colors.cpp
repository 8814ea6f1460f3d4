/*
 * Finishes without suspending and yields a null pointer, meaning no suggestion.
 */
#include "core/dynamic_colors.h"

QCoro::Task<std::shared_ptr<const DynamicColors>> loadDynamicColors() {
    co_return std::shared_ptr<const DynamicColors>{};
}
