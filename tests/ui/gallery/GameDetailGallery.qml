import QtQuick
import Kelmar.UI

// One game's page at a window's size, for the gallery's pictures.
Item {
    id: gallery
    property var model: null
    width: 1000
    height: 860
    GameDetailPage {
        objectName: "gameDetailPage"
        anchors.fill: parent
        model: gallery.model
    }
}
