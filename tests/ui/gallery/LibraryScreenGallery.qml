import QtQuick
import Kelmar.UI

// The Library page at the main window's content size, driven by the test's model.
Item {
    id: gallery

    property CompatibilityScreenModel model

    width: 1040
    height: 900

    CompatibilityScreen {
        objectName: "libraryScreen"
        anchors.fill: parent
        model: gallery.model
    }
}
