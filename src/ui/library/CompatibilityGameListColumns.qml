import QtQuick
import Kelmar.UI

// The list's five columns, shared by the header and every row: the game column takes
// what the fixed ones (104, 120, 104, 104 with 16 between, 14 at the sides) leave.
Item {
    id: columns

    property Component gameCell
    property Component statusCell
    property Component lastRunCell
    property Component reportCell
    property Component actionCell

    readonly property real gameWidth: LibraryComponents.gameColumnWidth(width)

    Loader { x: 14; width: columns.gameWidth; anchors.verticalCenter: parent.verticalCenter; sourceComponent: columns.gameCell }
    Loader { x: 14 + columns.gameWidth + 16; anchors.verticalCenter: parent.verticalCenter; sourceComponent: columns.statusCell }
    Loader { x: 14 + columns.gameWidth + 16 + 104 + 16; anchors.verticalCenter: parent.verticalCenter; sourceComponent: columns.lastRunCell }
    Loader { x: 14 + columns.gameWidth + 16 + 104 + 16 + 120 + 16; anchors.verticalCenter: parent.verticalCenter; sourceComponent: columns.reportCell }
    Loader {
        id: action
        x: columns.width - 14 - (item ? item.width : 0)
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: columns.actionCell
    }
}
