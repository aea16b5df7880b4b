import QtQuick
import Kelmar.UI

// One game in the Library's list: thumbnail, name and run count, status pill, last run,
// report badge and a chevron that gives way to Play while hovered (for a game the Library
// can launch). A click anywhere else opens the game.
KelmarPressable {
    id: row

    property var game: ({name: "", status: 4, latestRunSummary: "", runCountSummary: "", artworkURL: ""})
    property string reportState: "none"
    property bool canQuickLaunch: false
    property bool forceHovered: false
    signal open()
    signal quickLaunch()

    isHovered: hover.hovered || forceHovered
    // The keyboard shows Play as the pointer does: while the game or Play has focus.
    readonly property bool showsPlay: (isHovered || activeFocus || (play.item ? play.item.buttonFocused : false)) && canQuickLaunch

    implicitHeight: 64
    implicitWidth: 800

    Accessible.name: game.name
    focusRadius: 0
    onActivated: row.open()
    // The palette is read through the row: every object that reads it gets a tracker of
    // its window's appearance of its own, and the list makes many rows at once.

    HoverHandler { id: hover }
    Rectangle {
        anchors.fill: parent
        color: row.isHovered ? Qt.rgba(row.KelmarDesign.hover.r, row.KelmarDesign.hover.g, row.KelmarDesign.hover.b, 0.55) : "transparent"
    }

    CompatibilityGameListColumns {
        id: columns
        anchors.fill: parent
        Row {
            x: columns.gameX
            width: columns.gameWidth
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 96
                height: 45
                CompatibilityArtworkView { url: row.game.artworkURL || ""; size: Qt.size(96, 45); cornerRadius: 8 }
                // Made only while hovered: a list makes many rows at once, most never
                // hovered, and a hidden stroke is still painted.
                Loader {
                    anchors.fill: parent
                    active: row.isHovered
                    sourceComponent: KelmarStroke {
                        cornerRadius: 8
                        lineWidth: 1.5
                        color: row.KelmarDesign.brand
                        opacity: 0.5
                    }
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                width: Math.max(0, columns.gameWidth - 110)
                Text {
                    // A long name is cut; the row's accessible name is the whole of it.
                    objectName: "rowName"
                    width: parent.width
                    text: row.game.name
                    textFormat: Text.PlainText
                    color: row.KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(13.5)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    width: parent.width
                    text: row.game.runCountSummary
                    textFormat: Text.PlainText
                    color: row.KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(11.5)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        CompatPill { x: columns.statusX; anchors.verticalCenter: parent.verticalCenter; status: row.game.status }
        Text {
            x: columns.lastRunX
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            text: KelmarStyle.tr(row.game.latestRunSummary)
            textFormat: Text.PlainText
            color: row.KelmarDesign.inkSecondary
            font.pointSize: KelmarStyle.pointSize(12)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        CompatibilityListReportView { x: columns.reportX; anchors.verticalCenter: parent.verticalCenter; state: row.reportState; compact: false }
        KelmarIcon {
            x: columns.actionRight - width
            anchors.verticalCenter: parent.verticalCenter
            kind: KelmarStyle.symbol("chevron.right")
            size: 11
            color: row.KelmarDesign.faint
            opacity: row.showsPlay ? 0 : 1
        }
    }

    // Play exists only for a game the Library can launch: the list makes many rows at
    // once, most of them never hovered.
    Loader {
        id: play
        anchors.fill: parent
        active: row.canQuickLaunch
        sourceComponent: Item {
            readonly property bool buttonFocused: playButton.activeFocus
            DrawnOnScreen { id: playSeen; shown: row.showsPlay }
            Rectangle {
                id: playDrawing
                objectName: "rowPlayButton"
                visible: row.showsPlay
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                height: 28
                width: playRow.implicitWidth + 24
                radius: 14
                color: KelmarDesign.primaryButtonBackground
                Row {
                    id: playRow
                    anchors.centerIn: parent
                    spacing: 6
                    KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: "play"; size: 10; color: KelmarDesign.primaryButtonForeground }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: KelmarStyle.tr("Play")
                        // The control over the drawing carries the name.
                        Accessible.ignored: true
                        color: KelmarDesign.primaryButtonForeground
                        font.pointSize: KelmarStyle.pointSize(12)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                }
            }
            // Outside Play's drawing so that Tab and Shift+Tab reach it while it is not drawn:
            // it comes on screen with the focus, and takes clicks once on screen.
            // Assistive technology meets it only while it is drawn, as a pointer does.
            KelmarPressable {
                id: playButton
                objectName: "playButtonControl"
                anchors.fill: playDrawing
                // Never a press that brought the pointer here before Play could be seen.
                pointerEnabled: row.showsPlay && playSeen.drawn
                Accessible.ignored: !row.showsPlay
                focusRadius: 14
                Accessible.name: KelmarStyle.tr("Play")
                onActivated: row.quickLaunch()
            }
        }
    }
}
