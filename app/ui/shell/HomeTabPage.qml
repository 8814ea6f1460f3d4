import QtQuick

// A page of the home page's tabs, made the first time its tab is shown and kept from then on: the first
// frame builds only the tab it shows, and a page keeps its state while another tab is up.
Loader {
    // The page's tab is the current one.
    property bool shown: false

    active: false
    onShownChanged: {
        if (shown)
            active = true;
    }
    Component.onCompleted: {
        if (shown)
            active = true;
    }
}
