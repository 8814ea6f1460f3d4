#pragma once

#include <QString>

// A peer's name as one bidirectional isolate: its own direction marks (balanced first) cannot reorder the
// text around it, whatever the peer sent.
QString isolatePeerText(const QString &text);
