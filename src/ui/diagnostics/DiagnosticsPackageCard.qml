import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The support report card: create a private, redacted report of the latest Steam
// session and, once one exists, show it. Never shows the package's path.
Item {
    id: card

    property bool isCreating: false
    property bool hasPackage: false

    signal create()
    signal reveal()

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 32

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.035)
        radius: 2
        offsetY: 1
        cornerRadius: 14
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 14
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 14
        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 11
            color: KelmarDesign.brandSoft
            KelmarIcon {
                anchors.centerIn: parent
                kind: "doc"
                size: 17
                color: KelmarDesign.brand
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: KelmarStyle.tr("Support report")
                color: KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(13.5)
                font.weight: KelmarStyle.weight(Font.DemiBold)
            }
            Text {
                Layout.fillWidth: true
                text: KelmarStyle.tr("Create a private support report for your latest Steam session. You can review the redacted contents before sending it.")
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12.5)
                lineHeight: 1.15
                wrapMode: Text.Wrap
            }
        }
        Row {
            spacing: 8
            KelmarButton {
                objectName: "showReport"
                visible: card.hasPackage
                title: "Show report"
                icon: "folder"
                variant: "neutral"
                minWidth: 116
                onAction: card.reveal()
            }
            KelmarButton {
                objectName: "createReport"
                title: card.isCreating ? "Creating report\u2026" : "Create report"
                variant: "primary"
                minWidth: 124
                isDisabled: card.isCreating
                showsProgress: card.isCreating
                onAction: card.create()
            }
        }
    }
}
