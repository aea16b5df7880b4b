import QtQuick
import Kelmar.UI

// An expired or refused link: the warning tile, the title, the explanation, the
// service's reason when there is one, and the way back to sign-in.
Column {
    id: panel

    property string symbol: "envelope"
    property string title: ""
    property string explanation: ""
    property string detail: ""
    // A localisation key: "Cancel" where a signed-in window lies underneath.
    property string backTitle: "Back to sign in"
    signal backToSignIn()

    width: 380
    topPadding: 8
    bottomPadding: 8

    AuthIconTile {
        anchors.horizontalCenter: parent.horizontalCenter
        side: 68
        cornerRadius: 18
        topColor: Qt.alpha(KelmarDesign.warn, 0.16)
        symbol: panel.symbol
        symbolSize: 24
        symbolColor: KelmarDesign.warnInk
        showsBadge: true
    }
    Item { width: 1; height: 18 }
    AuthText {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: KelmarStyle.heading(KelmarStyle.tr(panel.title))
        size: 22
        tracking: -0.33
        font.weight: KelmarStyle.weight(Font.DemiBold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 7 }
    AuthText {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: KelmarStyle.tr(panel.explanation)
        size: 13.5
        lineSpacing: 3
        color: KelmarDesign.muted
    }
    Item { width: 1; height: 18; visible: panel.detail !== "" }
    Item {
        objectName: "detailRow"
        visible: panel.detail !== ""
        width: parent.width
        height: detailText.implicitHeight + 18
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: KelmarDesign.surface2
        }
        KelmarStroke {
            anchors.fill: parent
            cornerRadius: 9
            lineWidth: 0.5
            color: KelmarDesign.line
        }
        Row {
            anchors.centerIn: parent
            spacing: 7
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: 5
                radius: 2.5
                color: KelmarDesign.warn
            }
            AuthText {
                id: detailText
                width: Math.min(implicitWidth, panel.width - 24 - 12)
                text: panel.detail
                textFormat: Text.PlainText
                size: 11.5
                font.weight: KelmarStyle.weight(Font.Medium)
                color: KelmarDesign.warnInk
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
    Item { width: 1; height: 22 }
    AuthPrimaryButton {
        objectName: "invalidLinkBack"
        width: parent.width
        title: panel.backTitle
        icon: "arrow.right"
        onAction: panel.backToSignIn()
    }
}
