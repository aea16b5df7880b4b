import QtQuick
import Kelmar.UI

// The dark card of one compatibility advisory: the application's icon with the kind's
// badge, the title, the message, the WebView2 licence link when it asks, and one or two
// buttons. `content` is the card content of the advisory (CompatibilityAdvisoryRules);
// each button only emits, what follows is its owner's.
Item {
    id: card

    property var content: ({title: "", message: "", badgeSymbol: "wrench.fill", isAsking: false,
                            confirmTitle: "OK", openTitle: "", confirmShortcut: "Return", licenseURL: ""})
    property bool showsOpenGame: false
    // Square where nothing draws see-through corners (no compositing manager).
    property real cornerRadius: 18
    // The appearance of the card's adaptive colours (the panel's own).
    property bool dark: KelmarEnvironment.dark

    signal confirmed()
    signal openGameRequested()

    property bool isConfirmHovered: false
    property bool isOpenHovered: false

    readonly property bool isAsking: content.isAsking
    readonly property bool hasMessage: content.message !== undefined && content.message !== ""
    readonly property color brand: LibraryComponents.paletteColor("brand", dark)
    readonly property color night: LibraryComponents.paletteColor("night", dark)

    implicitWidth: 420
    implicitHeight: stack.implicitHeight + 36 + 30
    width: 420
    height: implicitHeight

    Accessible.role: Accessible.Grouping
    Accessible.name: content.title

    KelmarShadow {
        visible: card.cornerRadius > 0
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.45)
        radius: 28
        offsetX: 0
        offsetY: 12
        cornerRadius: card.cornerRadius
    }
    NightSurface {
        anchors.fill: parent
        cornerRadius: card.cornerRadius
        showsField: true
    }

    Column {
        id: stack
        x: 40
        y: 36
        width: 340
        spacing: 0

        Item {
            id: icon
            anchors.horizontalCenter: parent.horizontalCenter
            width: 76
            height: 76 + 20
            KelmarShadow {
                x: -spread
                y: -spread
                width: 76 + 2 * spread
                height: 76 + 2 * spread
                color: Qt.rgba(0, 0, 0, 0.1)
                radius: 10
                offsetX: 0
                offsetY: 6
                cornerRadius: 17
            }
            Rectangle {
                width: 76
                height: 76
                radius: 17
                color: KelmarDesign.onNight
                KelmarMarkView {
                    anchors.centerIn: parent
                    size: 48
                    color: card.brand
                }
            }
            Rectangle {
                objectName: "advisoryBadge"
                x: 76 - 28 + 9
                y: -8
                width: 28
                height: 28
                radius: 14
                color: card.brand
                border.width: 3
                border.color: card.night
                KelmarIcon {
                    anchors.centerIn: parent
                    kind: KelmarStyle.symbol(card.content.badgeSymbol)
                    size: 13
                    color: "white"
                }
            }
        }
        Text {
            width: parent.width
            text: KelmarStyle.heading(card.content.title)
            textFormat: Text.PlainText
            color: KelmarDesign.nightInk
            font.pointSize: KelmarStyle.pointSize(24)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            // A compound word wider than the card (Dutch, German) breaks inside itself
            // rather than running over the card's edges.
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: card.hasMessage ? 12 : 24 }
        Text {
            visible: card.hasMessage
            x: 6
            width: parent.width - 12
            text: card.hasMessage ? card.content.message : ""
            textFormat: Text.PlainText
            color: KelmarDesign.nightMuted
            font.pointSize: KelmarStyle.pointSize(15)
            // The design's line height for Latin lines, scaled for taller fallback fonts.
            lineHeightMode: Text.ProportionalHeight
            lineHeight: (fontMetrics.lineSpacing + 3) / Math.max(1, fontMetrics.height)
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            FontMetrics { id: fontMetrics; font.pointSize: KelmarStyle.pointSize(15) }
        }
        Item { visible: card.hasMessage; width: 1; height: card.isAsking ? 10 : 24 }
        Text {
            objectName: "advisoryLicenseLink"
            visible: card.isAsking
            anchors.horizontalCenter: parent.horizontalCenter
            text: KelmarStyle.tr("Microsoft WebView2 Runtime license")
            color: KelmarDesign.nightMuted
            font.pointSize: KelmarStyle.pointSize(13)
            font.underline: true
            Accessible.name: text
            KelmarPressable {
                onNightSurface: true
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Link
                focusRadius: 4
                Accessible.name: parent.Accessible.name
                onActivated: Qt.openUrlExternally(card.content.licenseURL)
            }
        }
        Item { visible: card.isAsking; width: 1; height: 24 }

        Item {
            objectName: "advisoryOpenButton"
            visible: card.showsOpenGame
            width: parent.width
            height: 46 + 10
            Accessible.name: card.content.openTitle
            KelmarShadow {
                x: -spread
                y: -spread
                width: parent.width + 2 * spread
                height: 46 + 2 * spread
                color: Qt.rgba(0, 0, 0, 0.35)
                radius: 12
                offsetX: 0
                offsetY: 6
                cornerRadius: 10
            }
            Rectangle {
                width: parent.width
                height: 46
                radius: 10
                color: card.isOpenHovered ? "white" : KelmarDesign.onNight
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    KelmarIcon {
                        visible: !card.isAsking
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "external"
                        size: 15
                        color: KelmarDesign.onNightInk
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.content.openTitle
                        textFormat: Text.PlainText
                        color: KelmarDesign.onNightInk
                        font.pointSize: KelmarStyle.pointSize(16)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                }
                KelmarPressable {
                    onNightSurface: true
                    anchors.fill: parent
                    onIsHoveredChanged: card.isOpenHovered = isHovered
                    focusRadius: 10
                    Accessible.name: card.content.openTitle
                    onActivated: card.openGameRequested()
                }
            }
        }

        Item {
            objectName: "advisoryConfirmButton"
            width: parent.width
            height: 46
            Accessible.name: card.content.confirmTitle
            KelmarShadow {
                visible: !card.showsOpenGame
                anchors.fill: parent
                anchors.margins: -spread
                color: Qt.rgba(0, 0, 0, 0.35)
                radius: 12
                offsetX: 0
                offsetY: 6
                cornerRadius: 10
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: card.showsOpenGame ? (card.isConfirmHovered ? Qt.rgba(1, 1, 1, 0.16) : KelmarDesign.nightSurface)
                                          : (card.isConfirmHovered ? "white" : KelmarDesign.onNight)
                border.width: card.showsOpenGame ? 1 : 0
                border.color: KelmarDesign.nightLine
                Text {
                    anchors.centerIn: parent
                    text: card.content.confirmTitle
                    textFormat: Text.PlainText
                    color: card.showsOpenGame ? KelmarDesign.nightInk : KelmarDesign.onNightInk
                    font.pointSize: KelmarStyle.pointSize(16)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                }
                KelmarPressable {
                    onNightSurface: true
                    anchors.fill: parent
                    onIsHoveredChanged: card.isConfirmHovered = isHovered
                    focusRadius: 10
                    Accessible.name: card.content.confirmTitle
                    onActivated: card.confirmed()
                }
            }
        }
    }

    // The lower button's key: Escape when the card asks, Return (and Enter) otherwise.
    Shortcut {
        sequences: card.content.confirmShortcut === "Escape" ? ["Escape"] : ["Return", "Enter"]
        onActivated: card.confirmed()
    }
}
