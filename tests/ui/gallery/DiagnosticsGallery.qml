import QtQuick
import Kelmar.UI

// The gallery's Diagnostics page: the screen over the model the test gives, at the
// signed-in window's page size.
Item {
    id: gallery

    required property var model

    width: 880
    height: 1280

    DiagnosticsScreen {
        anchors.fill: parent
        model: gallery.model
    }
}
