import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The sidebar's card that tells Steam's state in the current gateway scenario.
Rectangle {
    id: card

    property string scenario: "ready"
    readonly property var model: KelmarStyle.scenario(scenario)

    implicitWidth: line.implicitWidth + 20
    implicitHeight: line.implicitHeight + 20
    radius: 8
    color: KelmarDesign.surface

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.margins: 10
        spacing: 9

        Item {
            objectName: "indicator"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: card.model.indicator === "spinner" ? 16 : 10
            implicitHeight: card.model.indicator === "spinner" ? 16 : 8

            LiveDot {
                objectName: "liveDot"
                visible: card.model.indicator === "liveDot"
                x: 2
            }
            KelmarSpinner {
                objectName: "spinner"
                visible: card.model.indicator === "spinner"
                color: KelmarDesign.accent
            }
            Rectangle {
                objectName: "dot"
                visible: card.model.indicator === "dot"
                x: 2
                width: 8
                height: 8
                radius: 4
                color: KelmarTone.of(card.model.statusTintColor)
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            spacing: 2
            Text {
                // The product's name, the same in every language.
                text: "Steam"
                color: KelmarDesign.faint
                font.pointSize: KelmarStyle.pointSize(10.5)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                font.capitalization: Font.AllUppercase
            }
            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: KelmarStyle.tr(card.model.sidebarStatusTitle)
                textFormat: Text.PlainText
                // No line limit: long translations take a second line inside the card.
                wrapMode: Text.Wrap
                color: KelmarTone.of(card.model.sidebarStatusColor)
                font.pointSize: KelmarStyle.pointSize(12.5)
                font.weight: KelmarStyle.weight(Font.DemiBold)
            }
        }
        Item {
            implicitWidth: 8
        }
    }

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: card.radius
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
