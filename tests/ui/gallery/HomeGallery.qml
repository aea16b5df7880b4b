import QtQuick
import Kelmar.UI

// The Home screen at the main window's content size, driven by the test's model.
Item {
    id: gallery

    property HomeScreenModel model

    width: 1040
    height: 980

    HomeScreen {
        objectName: "homeScreen"
        anchors.fill: parent
        model: gallery.model
    }
}
