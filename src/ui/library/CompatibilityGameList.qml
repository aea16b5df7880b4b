import QtQuick
import Kelmar.UI

// The Library's list layout: a rounded card with the column titles and one row per game,
// a hairline above each row. `games` is a list model (or an array) whose `modelData` is
// one game; `row` builds the row of one game (modelData). The list does not scroll by
// itself: given the page's scroll area as `viewport`, a view as high as the part of the
// list in sight stands over that part and makes only its rows (and with them their
// thumbnails' decodes). Every row is 64.5 high, so the list's height is known without
// them; rows of games that stay across a change of the games are kept.
Item {
    id: list

    property var games: []
    property Component row
    property Flickable viewport: null
    // Whether the rows are made; while false the view holds none. While the list is
    // hidden the view stays where it stood and keeps the rows it made there, following
    // the games' changes, so they show again at once (the page keeps it on while its
    // empty panel or its grid shows); a list never shown holds none.
    property bool active: visible
    // Whether the list has shown: a view never shown would make a first row at no height.
    property bool wasShown: false
    onVisibleChanged: if (visible) wasShown = true
    Component.onCompleted: if (visible) wasShown = true

    readonly property real rowPitch: 64.5
    readonly property real headerHeight: 32
    readonly property int count: rows.count
    // The list's top in the viewport's content, found once per scroll rather than per row.
    readonly property real contentTop: viewport ? (viewport.contentY, list.y, list.height,
                                                   list.mapToItem(viewport.contentItem, 0, 0).y) : 0
    // The part of the rows in sight, from the rows' top.
    readonly property real rowsHeight: rows.count * rowPitch
    readonly property real sightTop: viewport ? Math.min(rowsHeight, Math.max(0, viewport.contentY - contentTop - headerHeight)) : 0
    readonly property real sightBottom: viewport ? Math.min(rowsHeight, Math.max(sightTop, viewport.contentY + viewport.height - contentTop - headerHeight))
                                                 : rowsHeight

    // Makes the rows now in sight at once.
    function forceLayout() { rows.forceLayout() }

    implicitWidth: 800
    implicitHeight: headerHeight + rowsHeight

    // The shadow and the outline are painted pictures. Over a long list each is only a
    // viewport and two margins (wider than the corners) high and moves with the part in
    // sight, its false ends out of sight: no picture is as tall as the whole list, and
    // scrolling moves it without a repaint.
    readonly property real paintMargin: 64
    readonly property real paintHeight: viewport ? Math.min(height, viewport.height + 2 * paintMargin) : height
    readonly property real paintTop: viewport ? Math.max(0, Math.min(height - paintHeight, viewport.contentY - contentTop - paintMargin)) : 0

    KelmarShadow {
        x: -spread
        y: list.paintTop - spread
        width: list.width + 2 * spread
        height: list.paintHeight + 2 * spread
        color: Qt.rgba(0, 0, 0, 0.03)
        radius: 2
        offsetX: 0
        offsetY: 1
        cornerRadius: 14
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 14
        color: KelmarDesign.surface
        clip: true
        Rectangle {
            width: parent.width
            height: list.headerHeight
            color: KelmarDesign.background
            radius: 14
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 14; color: parent.color }
            CompatibilityGameListColumns {
                id: titles
                anchors.fill: parent
                Text { x: titles.gameX; width: titles.gameWidth; anchors.verticalCenter: parent.verticalCenter; text: KelmarStyle.tr("Game"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: KelmarStyle.weight(Font.DemiBold) }
                Text { x: titles.statusX; anchors.verticalCenter: parent.verticalCenter; text: KelmarStyle.tr("Status"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: KelmarStyle.weight(Font.DemiBold) }
                Text { x: titles.lastRunX; anchors.verticalCenter: parent.verticalCenter; text: KelmarStyle.tr("Last run"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: KelmarStyle.weight(Font.DemiBold) }
                Text { x: titles.reportX; anchors.verticalCenter: parent.verticalCenter; text: KelmarStyle.tr("Report"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: KelmarStyle.weight(Font.DemiBold) }
            }
        }
        ListView {
            id: rows
            objectName: "libraryListRows"
            y: list.headerHeight
            height: 0
            Binding on y { when: list.visible; value: list.headerHeight + list.sightTop; restoreMode: Binding.RestoreNone }
            Binding on height { when: list.visible; value: list.sightBottom - list.sightTop; restoreMode: Binding.RestoreNone }
            width: list.width
            // The part in sight the view stands over, from the rows' top.
            readonly property real shownTop: y - list.headerHeight
            // Set rather than bound: the view moves its origin as it lays out, which a
            // binding would read back as a loop.
            // The view's origin is an estimate that rounds the rows' height to whole
            // points, off by half a point a row not made: the first row in sight is laid
            // where the view puts it, the rest by the part of it out of sight.
            property bool placing: false
            function place() {
                if (placing) return
                placing = true
                if (count > 0) {
                    const first = Math.min(count - 1, Math.floor(shownTop / list.rowPitch))
                    positionViewAtIndex(first, ListView.Beginning)
                    const laid = itemAtIndex(first)
                    contentY = (laid ? laid.y : contentY) + shownTop - first * list.rowPitch
                } else {
                    contentY = originY + shownTop
                }
                placing = false
            }
            onYChanged: place()
            onOriginYChanged: place()
            onHeightChanged: place()
            Component.onCompleted: place()
            interactive: false
            cacheBuffer: 0
            currentIndex: -1
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            model: list.active && list.wasShown ? list.games : null
            delegate: Item {
                id: entry
                required property var modelData
                required property int index
                // A row made as it scrolls in from above is added after those below it:
                // it moves to its index's place, where Tab follows the games' order.
                readonly property int tabOrderIndex: index
                onTabOrderIndexChanged: KelmarStyle.placeInTabOrder(entry)
                onParentChanged: KelmarStyle.placeInTabOrder(entry)
                Component.onCompleted: KelmarStyle.placeInTabOrder(entry)
                width: list.width
                height: list.rowPitch
                Rectangle { width: parent.width; height: 0.5; color: KelmarDesign.line }
                Loader {
                    y: 0.5
                    width: parent.width
                    height: 64
                    property var modelData: entry.modelData
                    sourceComponent: list.row
                }
            }
        }
    }
    KelmarStroke {
        y: list.paintTop
        width: list.width
        height: list.paintHeight
        cornerRadius: 14
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
