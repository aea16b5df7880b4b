import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmar.UI

// The filter bar's row: one button per filter with its count, then at the trailing
// edge the search field, the sort menu, the grid/list toggle and the refresh button.
// Where long filter titles leave too little room, the search field and the sort
// button give way (the sort label elides; its whole text stays the button's
// description), so the row never runs past the bar's edge.
// Every value belongs to the caller; the bar writes the user's changes into its
// properties and calls refreshRequested().
Item {
    id: bar

    property string selection: "all"
    property string searchText: ""
    property string sortOrder: "recentFirst"
    property string layout: "grid"
    // [{filter, title, count}], titles in English.
    property var filters: []
    property bool isRefreshing: false
    signal refreshRequested()

    readonly property var sortTitles: ({nameAscending: "Name A–Z", nameDescending: "Name Z–A",
                                        recentFirst: "Recently run", oldestFirst: "Least recently run"})

    implicitHeight: 30
    implicitWidth: 900

    // What the filters leave to the search field and the sort button (the row's six
    // items stand 8 apart, the spacer at least 8 wide, the toggle and refresh fixed).
    readonly property real trailingRoom: Math.floor(width) - Math.ceil(filterButtons.implicitWidth) - 8 - 5 * 8 - 62 - 30
    // The search field gives way first, from 180 down to 120; then the sort label elides.
    readonly property real searchWidth: Math.max(120, Math.min(180, trailingRoom - sortButton.wholeWidth))

    RowLayout {
        anchors.fill: parent
        spacing: 8

        Row {
            id: filterButtons
            spacing: 8
            Layout.alignment: Qt.AlignVCenter
            Repeater {
                model: bar.filters
                Rectangle {
                    required property var modelData
                    readonly property bool selected: modelData.filter === bar.selection
                    height: 30
                    width: filterRow.implicitWidth + 24
                    radius: 7
                    color: selected ? KelmarDesign.brand : KelmarDesign.surface
                    border.width: 0.5
                    border.color: selected ? KelmarDesign.brand : KelmarDesign.lineStrong
                    Accessible.name: KelmarStyle.tr(modelData.title)
                    Row {
                        id: filterRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text {
                            id: filterTitle
                            objectName: "filterTitle"
                            text: KelmarStyle.tr(parent.parent.modelData.title)
                            textFormat: Text.PlainText
                            color: parent.parent.selected ? KelmarDesign.onFilled : KelmarDesign.ink
                            font.pointSize: KelmarStyle.pointSize(12.5)
                            font.weight: KelmarStyle.weight(Font.Medium)
                        }
                        Text {
                            objectName: "filterCount"
                            // On the title's baseline: a CJK or Thai title's line is
                            // taller than the digits' and would lift them off it.
                            anchors.baseline: filterTitle.baseline
                            text: LibraryComponents.countText(parent.parent.modelData.count)
                            textFormat: Text.PlainText
                            color: parent.parent.selected ? KelmarDesign.onFilled : KelmarDesign.ink
                            opacity: 0.55
                            font.pointSize: KelmarStyle.pointSize(12.5)
                        }
                    }
                    KelmarPressable {
                        anchors.fill: parent
                        Accessible.selected: parent.selected
                        focusRadius: 7
                        Accessible.name: parent.Accessible.name
                        onActivated: bar.selection = parent.modelData.filter
                    }
                }
            }
        }

        // The spacer keeps at least 8 between the filters and the trailing controls.
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8; implicitHeight: 30 }

        // Search field: 180 × 30, narrower where the row is short of room.
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: bar.searchWidth
            implicitHeight: 30
            radius: 7
            color: KelmarDesign.surface
            border.width: 0.5
            border.color: KelmarDesign.line
            FocusRing { cornerRadius: 7; shown: search.activeFocus }
            Row {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: "search"; size: 14; color: KelmarDesign.muted }
                TextInput {
                    id: search
                    activeFocusOnTab: true
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.parent.width - 20 - 14 - 6
                    // Tall enough for the hint, whose CJK or Thai fallback font is
                    // taller than the field's own.
                    height: Math.max(implicitHeight, searchHint.implicitHeight)
                    clip: true
                    text: bar.searchText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(12)
                    onTextEdited: bar.searchText = text
                    Accessible.role: Accessible.EditableText
                    Accessible.name: KelmarStyle.tr("Search games…")
                    Text {
                        id: searchHint
                        visible: search.text === ""
                        width: search.width
                        elide: Text.ElideRight
                        text: KelmarStyle.tr("Search games…")
                        textFormat: Text.PlainText
                        color: KelmarDesign.muted
                        font: search.font
                    }
                }
            }
        }

        // Sort menu.
        Rectangle {
            id: sortButton
            Layout.alignment: Qt.AlignVCenter
            // Whole pixels: a fraction short of the label's width would elide it.
            readonly property real wholeWidth: Math.ceil(sortIcon.width + sortTitle.implicitWidth + sortChevron.width + 2 * sortRow.spacing + 20)
            Layout.preferredWidth: Math.max(Math.min(wholeWidth, bar.trailingRoom - bar.searchWidth), Math.min(wholeWidth, 84))
            implicitHeight: 30
            radius: 7
            color: KelmarDesign.surface
            border.width: 0.5
            border.color: KelmarDesign.lineStrong
            Accessible.name: KelmarStyle.tr("Sort games")
            Accessible.description: KelmarStyle.tr(bar.sortTitles[bar.sortOrder])
            KelmarToolTip {
                text: KelmarStyle.tr("Sort games")
                visible: sortHover.hovered
            }
            HoverHandler { id: sortHover }
            Row {
                id: sortRow
                anchors.centerIn: parent
                spacing: 6
                KelmarIcon { id: sortIcon; anchors.verticalCenter: parent.verticalCenter; kind: KelmarStyle.symbol("arrow.up.arrow.down"); size: 11; color: KelmarDesign.ink }
                Text {
                    id: sortTitle
                    objectName: "sortTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    // Its whole width where the button has room, else what is left.
                    width: Math.min(implicitWidth, sortButton.width - 20 - sortIcon.width - sortChevron.width - 2 * sortRow.spacing)
                    elide: Text.ElideRight
                    text: KelmarStyle.tr(bar.sortTitles[bar.sortOrder])
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(12)
                }
                KelmarIcon { id: sortChevron; anchors.verticalCenter: parent.verticalCenter; kind: KelmarStyle.symbol("chevron.down"); size: 8; color: KelmarDesign.muted }
            }
            KelmarPressable {
                objectName: "sortButton"
                anchors.fill: parent
                Accessible.role: Accessible.ButtonMenu
                focusRadius: 7
                Accessible.name: parent.Accessible.name
                onActivated: sortMenu.open()
            }
            KelmarMenu {
                id: sortMenu
                objectName: "sortMenu"
                y: sortButton.height + 4
                // As wide as its widest line, so that none is cut.
                width: {
                    let widest = implicitWidth
                    for (let i = 0; i < count; ++i) {
                        const line = itemAt(i)
                        if (line) widest = Math.max(widest, line.implicitWidth + leftPadding + rightPadding)
                    }
                    return widest
                }
                KelmarMenuItem { text: KelmarStyle.tr("Name"); enabled: false }
                Repeater {
                    model: ["nameAscending", "nameDescending"]
                    KelmarMenuItem {
                        required property string modelData
                        text: KelmarStyle.tr(bar.sortTitles[modelData]); checkable: true
                        checked: bar.sortOrder === modelData
                        onTriggered: bar.sortOrder = modelData
                    }
                }
                KelmarMenuSeparator {}
                KelmarMenuItem { text: KelmarStyle.tr("Last run"); enabled: false }
                Repeater {
                    model: ["recentFirst", "oldestFirst"]
                    KelmarMenuItem {
                        required property string modelData
                        text: KelmarStyle.tr(bar.sortTitles[modelData]); checkable: true
                        checked: bar.sortOrder === modelData
                        onTriggered: bar.sortOrder = modelData
                    }
                }
                KelmarMenuSeparator {}
                KelmarMenuItem { text: KelmarStyle.tr("Games never run stay at the end"); enabled: false }
            }
        }

        // Layout toggle: two 28 × 26 segments on surface3.
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 62
            Layout.minimumWidth: 62
            implicitHeight: 30
            radius: 7
            color: KelmarDesign.surface3
            border.width: 0.5
            border.color: KelmarDesign.lineStrong
            Accessible.role: Accessible.Grouping
            Accessible.name: KelmarStyle.tr("Library view")
            Row {
                x: 2
                y: 2
                spacing: 2
                Repeater {
                    model: [{id: "grid", symbol: "square.grid.2x2", title: "Grid view"}, {id: "list", symbol: "list.bullet", title: "List view"}]
                    Rectangle {
                        required property var modelData
                        readonly property bool selected: bar.layout === modelData.id
                        width: 28
                        height: 26
                        radius: 5
                        color: selected ? KelmarDesign.surface : "transparent"
                        KelmarToolTip {
                            text: KelmarStyle.tr(modelData.title)
                            visible: segmentHover.hovered
                        }
                        HoverHandler { id: segmentHover }
                        KelmarShadow {
                            visible: parent.selected
                            anchors.fill: parent
                            anchors.margins: -spread
                            z: -1
                            color: Qt.rgba(0, 0, 0, 0.12)
                            radius: 1
                            offsetX: 0
                            offsetY: 0.5
                            cornerRadius: 5
                        }
                        Accessible.name: KelmarStyle.tr(modelData.title)
                        KelmarIcon {
                            anchors.centerIn: parent
                            kind: KelmarStyle.symbol(parent.modelData.symbol)
                            size: 12
                            color: parent.selected ? KelmarDesign.ink : KelmarDesign.muted
                        }
                        KelmarPressable {
                            anchors.fill: parent
                            Accessible.selected: parent.selected
                            focusRadius: 5
                            Accessible.name: parent.Accessible.name
                            onActivated: bar.layout = parent.modelData.id
                        }
                    }
                }
            }
        }

        // Refresh.
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 30
            Layout.minimumWidth: 30
            implicitHeight: 30
            radius: 7
            color: KelmarDesign.surface
            border.width: 0.5
            border.color: KelmarDesign.lineStrong
            opacity: bar.isRefreshing ? 0.65 : 1
            KelmarToolTip {
                text: KelmarStyle.tr("Refresh local records")
                visible: refreshHover.hovered
            }
            HoverHandler { id: refreshHover }
            Accessible.name: KelmarStyle.tr("Refresh local records")
            KelmarIcon { visible: !bar.isRefreshing; anchors.centerIn: parent; kind: "refresh"; size: 15; color: KelmarDesign.ink }
            KelmarSpinner { visible: bar.isRefreshing; anchors.centerIn: parent; size: 14; color: KelmarDesign.muted }
            KelmarPressable {
                anchors.fill: parent
                isDisabled: bar.isRefreshing
                focusRadius: 7
                Accessible.name: parent.Accessible.name
                onActivated: bar.refreshRequested()
            }
        }
    }
}
