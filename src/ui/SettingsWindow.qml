import QtQuick
import QtQuick.Controls
import Kelmar.UI

// The Settings page signed out (no account card, no display section), on the same
// defaults as the main window's, so a choice in either shows in both at once; made by
// the main window the first time it is asked for.
Window {
    id: settingsScene

    // The main window it belongs to.
    property Window owner: null

    objectName: "settingsWindow"
    transientParent: owner
    title: KelmarStyle.tr("Kelmar Settings")
    width: 760
    height: 680
    minimumWidth: 760
    maximumWidth: 760
    minimumHeight: 680
    maximumHeight: 680
    color: KelmarDesign.background

    SettingsPageModel { id: settingsDefaults }

    // Closed by keys too: Ctrl+W, and Escape while no popup of the page is open
    // (the focus is then inside the popup, which takes its Escape to close itself).
    function inPopup(item) {
        for (let up = item; up; up = up.parent)
            if (up === settingsScene.Overlay.overlay) return true
        return false
    }
    Shortcut { sequence: "Ctrl+W"; onActivated: settingsScene.close() }
    Shortcut {
        sequence: "Escape"
        enabled: !settingsScene.inPopup(settingsScene.activeFocusItem)
        onActivated: settingsScene.close()
    }

    // Rebuilt in a newly chosen language, like the main window. The page comes from
    // its file rather than by its type's name, so its types are read when the window
    // first opens rather than before the main window's first frame.
    Loader {
        property string refreshID: settingsScene.owner && settingsScene.owner.shell ? settingsScene.owner.shell.refreshID : ""
        anchors.fill: parent
        active: settingsScene.visible
        function showPage() {
            if (active)
                setSource(Qt.resolvedUrl("settings/SettingsPage.qml"), { advancedMode: settingsDefaults.advancedMode })
            else
                source = ""
        }
        onActiveChanged: showPage()
        Component.onCompleted: showPage()
        onRefreshIDChanged: {
            if (!active) return
            active = false
            active = Qt.binding(() => settingsScene.visible)
        }
        onLoaded: {
            item.advancedMode = Qt.binding(() => settingsDefaults.advancedMode)
            item.advancedModeToggled.connect((on) => settingsDefaults.advancedMode = on)
        }
    }
}
