#pragma once

#include <QString>
#include <functional>

// A snack bar's action button: its label and what it does.
struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};
