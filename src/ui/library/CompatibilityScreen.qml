import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmar.UI

// The Library page: the list of games (grid or list) with its filter bar, or, while a
// game is selected, that game's detail page; the "Library" alert over either. Every
// decision comes from `model.view`; only cards and rows in sight are made.
Item {
    id: screen

    // The CompatibilityScreenModel.
    property var model: null
    readonly property var view: model ? model.view : ({})
    readonly property bool selecting: view.hasSelection === true

    objectName: "compatibilityScreen"

    Rectangle { anchors.fill: parent; color: KelmarDesign.background }

    Flickable {
        id: scroller
        objectName: "libraryScroller"
        anchors.fill: parent
        visible: !screen.selecting
        contentWidth: width
        contentHeight: page.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        FadeInOnAppear {
            x: 32
            y: 28
            width: scroller.width - 64

            ColumnLayout {
                id: page
                width: parent.width
                spacing: 18

                ColumnLayout {
                    spacing: 4
                    Text {
                        text: KelmarStyle.tr("Library")
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(22)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        text: KelmarStyle.tr("Your games and recent runs on this Mac.")
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                    }
                }

                CompatibilityLibraryControls {
                    id: controls
                    objectName: "libraryControls"
                    Layout.fillWidth: true
                    selection: screen.view.filter || "all"
                    searchText: screen.view.searchText || ""
                    sortOrder: screen.view.sortOrder || "recentFirst"
                    layout: screen.view.layout || "grid"
                    filters: screen.view.filters || []
                    isRefreshing: screen.view.isRefreshing === true
                    onSelectionChanged: if (screen.model && selection !== screen.view.filter) screen.model.setFilter(selection)
                    onSearchTextChanged: if (screen.model && searchText !== screen.view.searchText) screen.model.setSearchText(searchText)
                    onSortOrderChanged: if (screen.model && sortOrder !== screen.view.sortOrder) screen.model.setSortOrder(sortOrder)
                    onLayoutChanged: if (screen.model && layout !== screen.view.layout) screen.model.setLayout(layout)
                    onRefreshRequested: if (screen.model) screen.model.refresh()
                }

                // The empty-state panel.
                Rectangle {
                    objectName: "libraryEmptyState"
                    visible: screen.view.hasEmptyState === true
                    Layout.fillWidth: true
                    implicitHeight: emptyColumn.implicitHeight + 36
                    radius: 14
                    color: KelmarDesign.surface
                    KelmarStroke { anchors.fill: parent; cornerRadius: 14; color: KelmarDesign.line; lineWidth: 0.5 }
                    Column {
                        id: emptyColumn
                        x: 18
                        y: 18
                        width: parent.width - 36
                        spacing: 6
                        Row {
                            spacing: 8
                            KelmarIcon { kind: "game"; size: 16; color: KelmarDesign.faint; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                text: KelmarStyle.tr(screen.view.emptyTitle || "")
                                color: KelmarDesign.ink
                                font.pointSize: KelmarStyle.pointSize(14)
                                font.weight: Font.DemiBold
                            }
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: KelmarStyle.tr(screen.view.emptyMessage || "")
                            color: KelmarDesign.muted
                            font.pointSize: KelmarStyle.pointSize(12.5)
                        }
                    }
                }

                // The grid: one adaptive column definition. Only the rows in sight are
                // made: the repeater holds that slice of the games, placed by their index.
                Item {
                    id: grid
                    objectName: "libraryGrid"
                    readonly property var games: screen.view.games || []
                    readonly property var columns: screen.model ? screen.model.gridColumns(width) : ({count: 1, width: 186})
                    readonly property real cellHeight: probe.implicitHeight
                    readonly property real pitch: cellHeight + 16
                    readonly property int rows: Math.ceil(games.length / columns.count)
                    // The grid's top in the scroller's content (the page's column starts at 28).
                    readonly property real contentTop: 28 + y
                    readonly property int firstRow: pitch > 0 ? Math.max(0, Math.floor((scroller.contentY - contentTop) / pitch)) : 0
                    readonly property int lastRow: pitch > 0 ? Math.max(firstRow, Math.ceil((scroller.contentY + scroller.height - contentTop) / pitch)) : 0
                    readonly property int firstIndex: firstRow * columns.count
                    visible: screen.view.hasEmptyState !== true && screen.view.layout !== "list"
                    Layout.fillWidth: true
                    implicitHeight: visible && rows > 0 ? rows * cellHeight + (rows - 1) * 16 : 0

                    CompatibilityGameCard { id: probe; visible: false; width: grid.columns.width }

                    Repeater {
                        model: grid.visible ? grid.games.slice(grid.firstIndex, (grid.lastRow + 1) * grid.columns.count) : []
                        CompatibilityGameCard {
                            required property var modelData
                            required property int index
                            readonly property int cell: grid.firstIndex + index
                            x: (cell % grid.columns.count) * (grid.columns.width + 16)
                            y: Math.floor(cell / grid.columns.count) * grid.pitch
                            width: grid.columns.width
                            height: grid.cellHeight
                            game: modelData
                            reportState: modelData.reportState
                            canQuickLaunch: modelData.canQuickLaunch
                            onOpen: screen.model.open(modelData.steamAppID)
                            onQuickLaunch: screen.model.quickLaunch(modelData.steamAppID)
                        }
                    }
                }

                CompatibilityGameList {
                    id: list
                    objectName: "libraryList"
                    visible: screen.view.hasEmptyState !== true && screen.view.layout === "list"
                    Layout.fillWidth: true
                    viewport: scroller
                    games: screen.model ? screen.model.gameList : []
                    row: CompatibilityGameListRow {
                        game: modelData
                        reportState: modelData.reportState
                        canQuickLaunch: modelData.canQuickLaunch
                        onOpen: screen.model.open(modelData.steamAppID)
                        onQuickLaunch: screen.model.quickLaunch(modelData.steamAppID)
                    }
                }

                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: KelmarStyle.tr("Only local records are shown. Nothing is uploaded.")
                    color: KelmarDesign.faint
                    font.pointSize: KelmarStyle.pointSize(11.5)
                }
            }
        }
    }

    // The selected game's own page; another game gets a fresh page and model.
    Loader {
        id: detail
        objectName: "libraryDetail"
        anchors.fill: parent
        active: screen.selecting && screen.model !== null && !!screen.model.detailPage
        sourceComponent: GameDetailPage {
            objectName: "libraryDetail-" + (screen.view.selected ? screen.view.selected.id : "")
            model: screen.model.detailPage
        }
    }

    Loader {
        anchors.fill: parent
        active: screen.view.errorPresented === true
        z: 10
        sourceComponent: GatewayDialog {
            dialogID: "library"
            title: KelmarStyle.tr("Library")
            message: screen.view.errorMessage || ""
            confirmTitle: KelmarStyle.tr("OK")
            onConfirmed: screen.model.dismissError()
            onCancelled: screen.model.dismissError()
        }
    }
}
