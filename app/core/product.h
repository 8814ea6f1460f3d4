#pragma once

#include <QString>

// The product's name, the same in every locale; the device certificate's common name carries it.
inline QString productName() {
    return QStringLiteral("Lumivex");
}
