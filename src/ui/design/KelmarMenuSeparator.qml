import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// The line between two groups of a KelmarMenu, in the appearance's own line colour.
MenuSeparator {
    topPadding: 4
    bottomPadding: 4
    contentItem: Rectangle {
        implicitWidth: 180
        implicitHeight: 1
        color: KelmarDesign.line
    }
}
