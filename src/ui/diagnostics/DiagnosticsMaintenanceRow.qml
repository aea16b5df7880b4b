import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One line of the maintenance card: a titled explanation beside a danger button that is
// disabled while busy or not possible, and shows progress while busy.
RowLayout {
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
    spacing: 24

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: row.title
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(13.5)
            font.weight: KelmarStyle.weight(Font.DemiBold)
        }
        Text {
            Layout.fillWidth: true
            text: row.detail
            textFormat: Text.PlainText
            color: KelmarDesign.muted
            font.pointSize: KelmarStyle.pointSize(12.5)
            lineHeight: 1.15
            wrapMode: Text.Wrap
        }
    }
    KelmarButton {
        objectName: "maintenanceButton"
        title: row.buttonTitle
        variant: "danger"
        size: "regular"
        minWidth: 112
        isDisabled: row.isBusy || row.isDisabled
        showsProgress: row.isBusy
        onAction: row.action()
    }
}
