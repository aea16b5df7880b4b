import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// "Picture mode" on a game's page: what the Steam bottle shows, a click opens Settings.
KelmarPressable {
    id: card

    // A HighResolutionSectionModel (its steamIsRunning set by the page).
    property var model: null

    signal openSettings()

    focusRadius: 8
    onActivated: card.openSettings()

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 20

    Accessible.name: KelmarStyle.tr("Picture mode") + ", " + value.text
    Accessible.description: KelmarStyle.tr("Change in Settings")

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
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 7
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: KelmarStyle.tr("Picture mode")
                color: KelmarDesign.faint
                font.pointSize: KelmarStyle.pointSize(10.5)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                font.letterSpacing: 0.65
                font.capitalization: Font.AllUppercase
                maximumLineCount: 1
            }
            Item { Layout.fillWidth: true }
            KelmarIcon {
                kind: KelmarStyle.symbol("chevron.right")
                size: 9
                color: KelmarDesign.faint
                Accessible.ignored: true
            }
        }
        Text {
            id: value
            objectName: "value"
            Layout.fillWidth: true
            text: KelmarStyle.tr(card.model ? card.model.factCardValue : "Standard")
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(13)
            font.weight: KelmarStyle.weight(Font.Medium)
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: KelmarStyle.pointSize(13 * 0.75)
        }
    }
}
