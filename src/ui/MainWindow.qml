import QtQuick
import QtQuick.Controls
import Kelmar.UI

// The application's one main window. Closing it only hides it: the application keeps
// running (Steam and its games may still be up) until it is quit. On X11 the title bar
// is the window manager's, so the design's transparent, hidden-title bar has no
// counterpart here; the content starts below it. A plain window: the controls' module
// and its style are read with the first screen that uses them, off the way to the
// first frame (popups get their overlay in any window).
Window {
    id: mainWindow
    objectName: "KelmarMainWindow"

    // The ShellCompositionRoot, or null (the checking gate alone).
    property var shell: null

    title: "Kelmar"
    width: 1180
    height: 760
    minimumWidth: 1180
    minimumHeight: 760
    color: Qt.rgba(0.9747, 0.9666, 0.9501, 1.0)

    onClosing: (event) => {
        event.accepted = false
        mainWindow.hide()
    }

    // A new refresh identifier (another interface language) rebuilds the whole tree.
    // Sized by the window rather than by its content item, which takes the window's size
    // only when the window system first reports it: the tree is laid out once, at its
    // real size, while it is made, and its full-window pictures are painted from then
    // on rather than from the first frame.
    Loader {
        id: content

        property string refreshID: mainWindow.shell ? mainWindow.shell.refreshID : ""

        width: mainWindow.width
        height: mainWindow.height
        sourceComponent: rootView
        onRefreshIDChanged: {
            active = false
            active = true
            mainWindow.homeTakesFocus = true
        }
    }
    // Set by a rebuild, which lets go of what held the focus: Home, when it next shows,
    // puts the keyboard on the window's first control, where a fresh Tab would start.
    property bool homeTakesFocus: false

    Component {
        id: rootView
        RuntimeBootstrapView { model: mainWindow.shell ? mainWindow.shell.root : null }
    }

    Shortcut {
        // Qt maps Ctrl to Command on macOS.
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }

    Shortcut {
        // The settings scene: StandardKey.Preferences has no binding on Linux.
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: mainWindow.showSettings()
    }

    // The separate settings window, made the first time it is asked for: a start that
    // never opens it does not build it.
    property Window settingsWindow: null

    function showSettings() {
        if (!settingsWindow) settingsWindow = settingsWindowType.createObject(mainWindow)
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }

    // The Settings page signed out (no account card, no display section), on the same
    // defaults as the main window's, so a choice in either shows in both at once.
    Component {
        id: settingsWindowType

        Window {
            id: settingsScene

            objectName: "settingsWindow"
            transientParent: mainWindow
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
                property string refreshID: mainWindow.shell ? mainWindow.shell.refreshID : ""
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
    }
}
