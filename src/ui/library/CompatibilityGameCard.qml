import QtQuick
import Kelmar.UI

// One game in the Library's grid: artwork with its report badge, name, status pill with
// the last run, and the run count. A click opens the game; while hovered, a game the
// Library can launch shows Play over its artwork.
KelmarPressable {
    id: card

    // {name, status (order), latestRunSummary, runCountSummary, artworkURL}
    property var game: ({name: "", status: 4, latestRunSummary: "", runCountSummary: "", artworkURL: ""})
    property string reportState: "none"
    property bool canQuickLaunch: false
    // Set by the gallery to draw the hovered look without a pointer.
    property bool forceHovered: false
    signal open()
    signal quickLaunch()

    focusRadius: 14
    onActivated: card.open()

    isHovered: hover.hovered || forceHovered
    // How far the hovered look is reached: one animation drives the shadow, the fill and
    // the brand stroke together, where one each made every card dearer to create.
    property real hoverAmount: isHovered ? 1 : 0
    function mixed(from, to, t) {
        return Qt.rgba(from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
                       from.a + (to.a - from.a) * t)
    }
    Behavior on hoverAmount { NumberAnimation { duration: KelmarEnvironment.reduceMotion ? 0 : 120; easing.type: Easing.OutQuad } }
    // The keyboard shows Play as the pointer does: while the game or Play has focus.
    readonly property bool showsPlay: (isHovered || activeFocus || (play.item ? play.item.buttonFocused : false)) && canQuickLaunch

    implicitWidth: 220
    implicitHeight: body.implicitHeight + 20

    // The palette is read through the card: every object that reads it gets a tracker
    // of its window's appearance of its own, and the grid makes many cards at once.
    Accessible.name: game.name

    HoverHandler { id: hover }

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, card.isHovered ? 0.06 : 0.03)
        radius: 2 + 4 * card.hoverAmount
        offsetX: 0
        offsetY: card.isHovered ? 3 : 1
        cornerRadius: 14
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: card.hoverAmount === 0 ? card.KelmarDesign.surface : card.hoverAmount === 1 ? card.KelmarDesign.hover
            : card.mixed(card.KelmarDesign.surface, card.KelmarDesign.hover, card.hoverAmount)
        border.width: 0.5
        border.color: card.KelmarDesign.line
    }

    Column {
        id: body
        x: 10
        y: 10
        width: card.width - 20
        spacing: 9

        Item {
            width: parent.width
            height: 104
            CompatibilityArtworkView {
                url: card.game.artworkURL || ""
                size: Qt.size(parent.width, 104)
                cornerRadius: 11
                style: "card"
            }
            // Made only while the hovered look or Play shows: most cards are never
            // hovered, and a hidden stroke is still painted.
            Loader {
                anchors.fill: parent
                active: card.showsPlay || card.hoverAmount > 0
                sourceComponent: Item {
                    Rectangle {
                        visible: card.showsPlay
                        anchors.fill: parent
                        radius: 11
                        color: Qt.rgba(card.KelmarDesign.night.r, card.KelmarDesign.night.g, card.KelmarDesign.night.b, 0.62)
                    }
                    KelmarStroke {
                        visible: card.hoverAmount > 0
                        anchors.fill: parent
                        cornerRadius: 11
                        lineWidth: 1.5
                        color: card.KelmarDesign.brand
                        opacity: 0.5 * card.hoverAmount
                    }
                }
            }
            // Over the artwork only where there is a badge to show: most cards have none.
            Loader {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 7
                active: LibraryComponents.reportBadge(card.reportState, true).kind !== "nothing"
                sourceComponent: CompatibilityListReportView { state: card.reportState; compact: true }
            }
        }
        Text {
            // A long name is cut; the card's accessible name is the whole of it.
            objectName: "cardName"
            width: parent.width
            text: card.game.name
            textFormat: Text.PlainText
            color: card.KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(13)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            id: statusLine
            // The last run at the trailing end beside the pill where both fit whole, else
            // on a line of its own below it: a date is never cut.
            readonly property bool stacked: pill.width + 20 + latestRun.implicitWidth > width
            width: parent.width
            height: stacked ? pill.height + 4 + latestRun.height : 20
            CompatPill { id: pill; y: statusLine.stacked ? 0 : (20 - height) / 2; status: card.game.status }
            Text {
                id: latestRun
                objectName: "cardLatestRun"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: statusLine.stacked ? 0 : parent.width - width
                y: statusLine.stacked ? pill.height + 4 : (20 - height) / 2
                width: Math.min(implicitWidth, parent.width)
                horizontalAlignment: statusLine.stacked ? Text.AlignLeft : Text.AlignRight
                text: KelmarStyle.tr(card.game.latestRunSummary)
                textFormat: Text.PlainText
                color: card.KelmarDesign.faint
                font.pointSize: KelmarStyle.pointSize(11)
                wrapMode: Text.Wrap
            }
        }
        Text {
            width: parent.width
            text: card.game.runCountSummary
            textFormat: Text.PlainText
            color: card.KelmarDesign.muted
            font.pointSize: KelmarStyle.pointSize(11)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    // Play exists only for a game the Library can launch: the grid makes many cards at
    // once, most of them never hovered.
    Loader {
        id: play
        anchors.fill: parent
        active: card.canQuickLaunch
        sourceComponent: Item {
            readonly property bool buttonFocused: playButton.activeFocus
            DrawnOnScreen { id: playSeen; shown: card.showsPlay }
            Rectangle {
                id: playDrawing
                objectName: "cardPlayButton"
                visible: card.showsPlay
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                height: 28
                width: playRow.implicitWidth + 24
                radius: 14
                color: KelmarDesign.onNight
                Row {
                    id: playRow
                    anchors.centerIn: parent
                    spacing: 6
                    KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: "play"; size: 11; color: KelmarDesign.onNightInk }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: KelmarStyle.tr("Play")
                        // The control over the drawing carries the name.
                        Accessible.ignored: true
                        color: KelmarDesign.onNightInk
                        font.pointSize: KelmarStyle.pointSize(12)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                }
            }
            // Outside Play's drawing so that Tab and Shift+Tab reach it while it is not
            // drawn: it comes on screen with the focus, and takes clicks once on screen.
            // Assistive technology meets it only while it is drawn, as a pointer does.
            KelmarPressable {
                id: playButton
                objectName: "playButtonControl"
                anchors.fill: playDrawing
                // Never a press that brought the pointer here before Play could be seen.
                pointerEnabled: card.showsPlay && playSeen.drawn
                Accessible.ignored: !card.showsPlay
                focusRadius: 14
                Accessible.name: KelmarStyle.tr("Play")
                onActivated: card.quickLaunch()
            }
        }
    }
}
