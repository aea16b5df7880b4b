import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// One recorded session: start, duration, the result with its dot, the mode pills, and
// the report column (a dash, the busy or active report button, or "Uploaded").
Item {
    id: row

    property string dateLabel: ""
    property string durationLabel: ""
    property string resultLabel: ""
    property string dotColor: "ok"
    property string textColor: "inkSecondary"
    property bool tinted: false
    property bool highResolution: false
    property bool msync: false
    property string reportState: "unavailable"

    signal report()

    implicitHeight: Math.max(layout.implicitHeight, 24) + 22

    // The failure tint: a warm wash in either appearance, resolved when drawn.
    Rectangle {
        anchors.fill: parent
        visible: row.tinted
        color: KelmarEnvironment.dark ? Qt.rgba(0.26, 0.20, 0.19, 0.42) : Qt.rgba(0.99, 0.982, 0.978, 1.0)
    }
    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 14
        Text {
            Layout.preferredWidth: 132
            text: row.dateLabel
            textFormat: Text.PlainText
            color: KelmarDesign.faint
            font.family: "monospace"
            font.pointSize: KelmarStyle.pointSize(11)
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: KelmarStyle.pointSize(11) * 0.8
            elide: Text.ElideRight
        }
        Text {
            Layout.preferredWidth: 80
            text: row.durationLabel
            textFormat: Text.PlainText
            color: KelmarDesign.muted
            font.family: "monospace"
            font.pointSize: KelmarStyle.pointSize(11)
            elide: Text.ElideRight
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                Layout.preferredWidth: 120
                Layout.maximumWidth: 120
                Layout.minimumWidth: 120
                spacing: 6
                Rectangle { width: 6; height: 6; radius: 3; color: KelmarDesign[row.dotColor] }
                Text {
                    Layout.fillWidth: true
                    text: row.resultLabel
                    textFormat: Text.PlainText
                    color: KelmarDesign[row.textColor]
                    font.pointSize: KelmarStyle.pointSize(12.5)
                    font.weight: KelmarStyle.weight(Font.Medium)
                    elide: Text.ElideRight
                }
            }
            Repeater {
                model: (row.highResolution ? ["High resolution"] : []).concat(row.msync ? ["MSync"] : [])
                Rectangle {
                    required property var modelData
                    implicitWidth: pillText.implicitWidth + 14
                    implicitHeight: 18
                    radius: 9
                    color: KelmarDesign.accentSoft
                    Text {
                        id: pillText
                        anchors.centerIn: parent
                        text: KelmarStyle.tr(parent.modelData)
                        textFormat: Text.PlainText
                        color: KelmarDesign.accentInk
                        font.pointSize: KelmarStyle.pointSize(11)
                        font.weight: KelmarStyle.weight(Font.Medium)
                    }
                }
            }
            Item { Layout.fillWidth: true }
        }
        Item {
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            implicitWidth: reportColumn.implicitWidth
            implicitHeight: reportColumn.implicitHeight
            Loader {
                id: reportColumn
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: row.reportState === "uploaded" ? uploaded
                               : (row.reportState === "ready" || row.reportState === "preparing") ? reportButton : dash
            }
        }
    }

    Component {
        id: dash
        Text {
            text: "-"
            rightPadding: 4
            color: KelmarDesign.faint
            font.pointSize: KelmarStyle.pointSize(11)
        }
    }
    Component {
        id: reportButton
        KelmarPressable {
            id: button
            readonly property bool isLoading: row.reportState === "preparing"
            objectName: "reportButton"
            implicitWidth: content.implicitWidth + 18
            implicitHeight: 24
            Accessible.name: KelmarStyle.tr(isLoading ? "Preparing report" : "Report this run")
            KelmarShadow {
                anchors.fill: parent
                anchors.margins: -spread
                color: Qt.rgba(0, 0, 0, 0.04)
                radius: 2
                offsetY: 1
                cornerRadius: 7
            }
            Rectangle {
                anchors.fill: parent
                radius: 7
                color: button.isHovered && !button.isLoading ? KelmarDesign.hover : KelmarDesign.surface
            }
            KelmarStroke {
                anchors.fill: parent
                cornerRadius: 7
                lineWidth: 0.5
                color: KelmarDesign.lineStrong
            }
            Row {
                id: content
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                KelmarSpinner {
                    visible: button.isLoading
                    anchors.verticalCenter: parent.verticalCenter
                    size: 10
                }
                KelmarIcon {
                    visible: !button.isLoading
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "upload"
                    size: 10
                    color: KelmarDesign.ink
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: KelmarStyle.tr(button.isLoading ? "Preparing" : "Report")
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(11.5)
                    font.weight: KelmarStyle.weight(Font.Medium)
                }
            }
            focusRadius: 7
            isDisabled: button.isLoading
            onActivated: row.report()
        }
    }
    Component {
        id: uploaded
        Item {
            implicitWidth: badge.implicitWidth + 18
            implicitHeight: 24
            Accessible.role: Accessible.StaticText
            Accessible.name: KelmarStyle.tr("Uploaded")
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: KelmarDesign.okSoft
            }
            KelmarStroke {
                anchors.fill: parent
                cornerRadius: 6
                lineWidth: 0.5
                color: KelmarDesign.okBorder
            }
            Row {
                id: badge
                anchors.centerIn: parent
                spacing: 8
                KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: "check"; size: 12; color: KelmarDesign.okInk }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: KelmarStyle.tr("Uploaded")
                    color: KelmarDesign.okInk
                    font.pointSize: KelmarStyle.pointSize(11.5)
                    font.weight: KelmarStyle.weight(Font.Medium)
                }
            }
        }
    }
}
