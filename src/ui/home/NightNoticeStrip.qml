import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// A flat full-width notice band on night surfaces: icon, title, message and a trailing
// accessory, in the tones info and warning. Title and message are string-table keys.
Item {
    id: strip

    property string icon: "infoCircle"
    property string title: ""
    property string message: ""
    property string tone: "info"
    default property alias trailing: trailingSlot.data

    readonly property color accent: KelmarTone.of(NightStyle.noticeAccent(tone))

    implicitHeight: row.implicitHeight + 28

    // The card's rounded bottom corners when the strip is the card's last band.
    property real bottomCornerRadius: 0

    Item {
        anchors.fill: parent
        clip: strip.bottomCornerRadius > 0
        Rectangle {
            y: -radius
            width: parent.width
            height: parent.height + radius
            radius: strip.bottomCornerRadius
            color: Qt.rgba(strip.accent.r, strip.accent.g, strip.accent.b, 0.08)
        }
    }
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: KelmarDesign.nightLine
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 26
        anchors.rightMargin: 26
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 12
        KelmarIcon {
            Layout.alignment: Qt.AlignVCenter
            kind: strip.icon
            size: 16
            color: strip.accent
        }
        Column {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Layout.rightMargin: 12
            spacing: 2
            Accessible.role: Accessible.StaticText
            // A title that ends its own sentence takes no second full stop.
            Accessible.name: titleText.text + (/[.!?…。！？]$/.test(titleText.text) ? " " : ". ") + messageText.text
            Text {
                id: titleText
                width: parent.width
                text: KelmarStyle.tr(strip.title)
                textFormat: Text.PlainText
                color: KelmarDesign.nightInk
                font.pointSize: KelmarStyle.pointSize(12.5)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                wrapMode: Text.WordWrap
            }
            Text {
                id: messageText
                width: parent.width
                text: KelmarStyle.tr(strip.message)
                textFormat: Text.PlainText
                color: KelmarDesign.nightMuted
                font.pointSize: KelmarStyle.pointSize(11.5)
                wrapMode: Text.WordWrap
            }
        }
        Item {
            id: trailingSlot
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
