import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The full-width line between two rows of the settings card.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: KelmarDesign.line
}
