import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One line of the maintenance card: a titled explanation beside a danger button that is
// disabled while busy or not possible, and shows progress while busy. Laid out by
// anchors: the button stays in the middle of the explanation however it rewraps (a
// row layout kept the height of its texts' first, narrower wrapping, and set the button
// down onto the line below the row).
Item {
    id: row

    property string title: ""
    property string detail: ""
    property string buttonTitle: ""
    property bool isBusy: false
    property bool isDisabled: false

    signal action()

    Layout.fillWidth: true
    Layout.leftMargin: 20
    Layout.rightMargin: 20
    Layout.topMargin: 16
    Layout.bottomMargin: 16
    implicitWidth: texts.implicitWidth + 24 + button.implicitWidth
    implicitHeight: Math.max(texts.implicitHeight, button.implicitHeight)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: button.left
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(13.5)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: row.detail
            textFormat: Text.PlainText
            color: KelmarDesign.muted
            font.pointSize: KelmarStyle.pointSize(12.5)
            lineHeight: 1.15
            wrapMode: Text.Wrap
        }
    }
    KelmarButton {
        id: button
        objectName: "maintenanceButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        title: row.buttonTitle
        variant: "danger"
        size: "regular"
        minWidth: 112
        isDisabled: row.isBusy || row.isDisabled
        showsProgress: row.isBusy
        onAction: row.action()
    }
}
