import QtQuick
import Kelmar.UI

// Two or more children side by side at equal widths when the widest one's ideal width
// fits its share, otherwise stacked at full width; all switch together. Each child
// gives its ideal width as `idealWidth` (its implicit width otherwise).
Item {
    id: row

    property real spacing: 10
    default property alias children_: holder.data
    readonly property var arrangement: {
        const ideals = []
        const heights = []
        for (let i = 0; i < holder.children.length; ++i) {
            const child = holder.children[i]
            ideals.push(child.idealWidth !== undefined ? child.idealWidth : child.implicitWidth)
            heights.push(child.implicitHeight)
        }
        return KelmarSignIn.equalWidthRow(spacing, width, ideals, heights)
    }
    readonly property bool sideBySide: arrangement.sideBySide

    implicitWidth: 380
    implicitHeight: arrangement.height

    Item {
        id: holder
        anchors.fill: parent
    }

    function place() {
        const frames = arrangement.frames
        for (let i = 0; i < holder.children.length && i < frames.length; ++i) {
            holder.children[i].x = frames[i].x
            holder.children[i].y = frames[i].y
            holder.children[i].width = frames[i].width
        }
    }
    onArrangementChanged: place()
    Component.onCompleted: place()
}
