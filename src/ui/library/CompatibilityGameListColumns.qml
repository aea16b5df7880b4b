import QtQuick
import Kelmar.UI

// The list's five columns, shared by the header and every row: the game column takes
// what the fixed ones (104, 120, 104, 104 with 16 between, 14 at the sides) leave. The
// header and the rows place their cells as children at these edges, each centred on
// the line, rather than through a loader per cell: a list makes many rows at once.
Item {
    id: columns

    readonly property real gameWidth: LibraryComponents.gameColumnWidth(width)
    readonly property real gameX: 14
    readonly property real statusX: gameX + gameWidth + 16
    readonly property real lastRunX: statusX + 104 + 16
    readonly property real reportX: lastRunX + 120 + 16
    // The action cell's right edge.
    readonly property real actionRight: width - 14
}
