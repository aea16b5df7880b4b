import QtQuick
import Kelmar.UI

// The address of the e-mail step on one line, with "Edit".
Item {
    id: recap

    property string email: ""
    signal edit()

    implicitWidth: 380
    implicitHeight: 40

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: KelmarDesign.surface2
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 8
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    AuthSymbol {
        id: envelope
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        systemImage: "envelope"
        size: 12
        color: KelmarDesign.muted
    }
    AuthText {
        objectName: "recapEmail"
        anchors.left: envelope.right
        anchors.leftMargin: 10
        anchors.right: editButton.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: recap.email
        size: 13
        font.weight: KelmarStyle.weight(Font.Medium)
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
    AuthText {
        id: editButton
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: KelmarStyle.tr("Edit")
        size: 12
        font.weight: KelmarStyle.weight(Font.Medium)
        color: KelmarDesign.muted
        wrapMode: Text.NoWrap
        KelmarPressable {
            anchors.fill: parent
            anchors.margins: -4
            cursorShape: Qt.PointingHandCursor
            focusRadius: 4
            Accessible.name: parent.text
            onActivated: recap.edit()
        }
    }
}
