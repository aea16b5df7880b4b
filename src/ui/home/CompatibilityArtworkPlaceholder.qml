import QtQuick
import Kelmar.UI

// The least form of the library's artwork view: the placeholder tile, with the picture
// over it when one is cached. The library components replace it with the real view.
Item {
    id: artwork

    // A file path, or "" for none.
    property string artworkURL: ""
    property real cornerRadius: 10

    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: artwork.cornerRadius
        color: KelmarDesign.insetSurface
    }
    TolmGlyph {
        anchors.centerIn: parent
        tolm: "yoke"
        size: 22
        color: KelmarTone.of({member: "faint", opacity: 0.7})
    }
    Image {
        visible: status === Image.Ready
        anchors.fill: parent
        source: artwork.artworkURL !== "" ? "file://" + artwork.artworkURL : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        clip: true
    }
}
