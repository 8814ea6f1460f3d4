/*
 * Keeps the selected home page tab as observable state that starts at webcam, and gives the tabs
 * their text names. AppContainer builds the notifier through create() on first use.
 */
#pragma once

#include "core/model_mapping.h"
#include "core/notifier.h"

class AppContainer;

enum class HomeTab { webcam, records, devices, settings, about };

template <> struct EnumNames<HomeTab> {
    static constexpr const char *typeName = "HomeTab";
    // Same order as the enumerators: HomeTab::devices has the value 2 and its name is at index 2.
    static constexpr std::array names{"webcam", "records", "devices", "settings", "about"};
};

// The selected tab of the home page.
class HomeTabNotifier : public StateNotifier<HomeTab> {
    Q_OBJECT
public:
    HomeTabNotifier() : StateNotifier(HomeTab::webcam) {}
    static std::unique_ptr<HomeTabNotifier> create(AppContainer &) {
        return std::make_unique<HomeTabNotifier>();
    }

    void setHomeTab(HomeTab tab) { setState(tab); }
};
