import QtQuick
import QtQuick.Controls

// The application's one main window. Closing it only hides it: the application keeps
// running (Steam and its games may still be up) until it is quit.
ApplicationWindow {
    id: mainWindow

    title: "Kelmar"
    width: 1180
    height: 760
    minimumWidth: 1180
    minimumHeight: 760

    onClosing: (event) => {
        event.accepted = false
        mainWindow.hide()
    }

    Shortcut {
        // Qt maps Ctrl to Command on macOS.
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }
}
