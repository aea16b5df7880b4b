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

    // Where the keyboard was before it came to the stop after the games.
    property Item focusBefore: null
    readonly property Item keyboardFocus: Window.activeFocusItem
    onKeyboardFocusChanged: {
        if (keyboardFocus !== afterGames) focusBefore = keyboardFocus
        const window = screen.Window.window
        if (window && !KelmarFocus.isLost(window, keyboardFocus)) heldFocus = KelmarFocus.holds(screen, keyboardFocus)
    }
    // The list hides under the game's page, and the page goes with its game: the keyboard
    // that was on either moves to the first control of what shows instead, rather than
    // staying on a control out of sight.
    property bool heldFocus: false
    onSelectingChanged: Qt.callLater(screen.settleFocus)
    function settleFocus() {
        const window = screen.Window.window
        if (!window || !heldFocus || !KelmarFocus.isLost(window, window.activeFocusItem)) return
        const shown = selecting ? detail.item : scroller
        if (shown && shown.visible) KelmarFocus.focusFirst(shown, false)
    }
    function layOutInSight() {
        if (grid.visible) cards.forceLayout()
        if (list.visible) list.forceLayout()
    }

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
        // The keyboard's place stays in sight with a row to spare each way, so the views
        // make the cards and rows Tab and Shift+Tab go to next, before the next key
        // rather than at the next frame.
        FocusFollow.margin: screen.view.layout === "list" ? list.rowPitch : grid.pitch
        FocusFollow.onScrolled: Qt.callLater(screen.layOutInSight)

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
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        text: KelmarStyle.tr("Your games and recent runs on this computer.")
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
                                textFormat: Text.PlainText
                                color: KelmarDesign.ink
                                font.pointSize: KelmarStyle.pointSize(14)
                                font.weight: KelmarStyle.weight(Font.DemiBold)
                            }
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: KelmarStyle.tr(screen.view.emptyMessage || "")
                            textFormat: Text.PlainText
                            color: KelmarDesign.muted
                            font.pointSize: KelmarStyle.pointSize(12.5)
                        }
                    }
                }

                // The grid: one adaptive column definition. Only the rows in sight are
                // made: a view as high as the part of the grid in sight stands over that
                // part, over the games' list model, so the cards of games that stay
                // across a change are kept. While the grid is hidden (the list or the
                // empty panel shows) the view stays where it stood and keeps its cards,
                // following the games' changes there, so the switch back to the grid
                // makes none anew; a grid never shown holds none.
                Item {
                    id: grid
                    objectName: "libraryGrid"
                    readonly property int count: screen.model ? screen.model.gameList.count : 0
                    readonly property var columns: screen.model ? screen.model.gridColumns(width) : ({count: 1, width: 186})
                    // As tall as the tallest card made: a card whose last run takes a line
                    // of its own below its pill is taller than the probe.
                    property real tallestCard: 0
                    readonly property real cellHeight: Math.max(probe.implicitHeight, tallestCard)
                    readonly property real pitch: cellHeight + 16
                    readonly property int rows: Math.ceil(count / columns.count)
                    // The grid's top in the scroller's content (the page's column starts at 28).
                    readonly property real contentTop: 28 + y
                    readonly property real sightTop: Math.max(0, Math.min(height, scroller.contentY - contentTop))
                    readonly property real sightBottom: Math.max(sightTop, Math.min(height, scroller.contentY + scroller.height - contentTop))
                    visible: screen.view.hasEmptyState !== true && screen.view.layout !== "list"
                    Layout.fillWidth: true
                    implicitHeight: visible && rows > 0 ? rows * cellHeight + (rows - 1) * 16 : 0
                    // Whether the grid has shown: a view never shown would make a first
                    // card at no height.
                    property bool wasShown: false
                    onVisibleChanged: if (visible) wasShown = true
                    Component.onCompleted: if (visible) wasShown = true

                    CompatibilityGameCard { id: probe; visible: false; width: grid.columns.width }

                    GridView {
                        id: cards
                        objectName: "libraryGridCards"
                        y: 0
                        height: 0
                        Binding on y { when: grid.visible; value: grid.sightTop; restoreMode: Binding.RestoreNone }
                        Binding on height { when: grid.visible; value: grid.sightBottom - grid.sightTop; restoreMode: Binding.RestoreNone }
                        width: grid.columns.count * cellWidth + 0.5
                        cellWidth: grid.columns.width + 16
                        cellHeight: grid.pitch
                        // Set rather than bound: the view moves its origin as it lays out.
                        function place() { contentY = originY + y }
                        onYChanged: place()
                        onOriginYChanged: place()
                        onHeightChanged: place()
                        Component.onCompleted: place()
                        interactive: false
                        cacheBuffer: 0
                        currentIndex: -1
                        keyNavigationEnabled: false
                        boundsBehavior: Flickable.StopAtBounds
                        model: grid.wasShown && screen.model ? screen.model.gameList : null
                        delegate: CompatibilityGameCard {
                            id: gridCard
                            required property var modelData
                            required property int index
                            // A card made for a row scrolled in from above is added after
                            // those below it: it moves to its index's place, where Tab
                            // follows the games' order.
                            readonly property int tabOrderIndex: index
                            onTabOrderIndexChanged: KelmarStyle.placeInTabOrder(gridCard)
                            onParentChanged: KelmarStyle.placeInTabOrder(gridCard)
                            Component.onCompleted: KelmarStyle.placeInTabOrder(gridCard)
                            width: grid.columns.width
                            height: grid.cellHeight
                            onImplicitHeightChanged: grid.tallestCard = Math.max(grid.tallestCard, implicitHeight)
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
                    active: true
                    games: screen.model ? screen.model.gameList : []
                    row: CompatibilityGameListRow {
                        game: modelData
                        reportState: modelData.reportState
                        canQuickLaunch: modelData.canQuickLaunch
                        onOpen: screen.model.open(modelData.steamAppID)
                        onQuickLaunch: screen.model.quickLaunch(modelData.steamAppID)
                    }
                }

                // A stop after the games that no one sees: Shift+Tab from past the games
                // (or round from the first control) comes here, and the games out of
                // sight are not made, so it scrolls to the end, where the last game is
                // made, and hands the focus back to it; Tab from the last game passes on.
                Item {
                    id: afterGames
                    objectName: "libraryAfterGames"
                    Layout.preferredWidth: 0
                    Layout.preferredHeight: 0
                    activeFocusOnTab: true
                    Accessible.ignored: true
                    onActiveFocusChanged: if (activeFocus) Qt.callLater(pass)
                    function pass() {
                        if (!afterGames.activeFocus) return
                        const before = afterGames.nextItemInFocusChain(false)
                        const backward = screen.focusBefore !== null && screen.focusBefore !== before
                        if (backward) {
                            scroller.contentY = Math.max(0, scroller.contentHeight - scroller.height)
                            screen.layOutInSight()
                        }
                        const next = afterGames.nextItemInFocusChain(!backward)
                        if (next && next !== afterGames)
                            next.forceActiveFocus(backward ? Qt.BacktabFocusReason : Qt.TabFocusReason)
                    }
                }

                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: KelmarStyle.tr("Only local records are shown.")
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
        onLoaded: Qt.callLater(screen.settleFocus)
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
