import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The Updates page's card for an error, a load or nothing to show.
Rectangle {
    id: card

    property string title: ""
    property string message: ""
    property bool isLoading: false
    property bool retryable: false
    signal retry()

    objectName: "updatesMessageCard"
    implicitHeight: row.implicitHeight + 36
    radius: 14
    color: KelmarDesign.surface
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: KelmarDesign.surface2
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 18
        spacing: 12

        UpdatesIconTile {
            Layout.alignment: Qt.AlignTop
            content: card.isLoading ? "loading" : "mark"
            markColor: KelmarDesign.inkSecondary
            isProminent: true
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 4
            // Both texts wrap in the room the button leaves: a language's longer title
            // takes another line rather than running under the button.
            Text {
                objectName: "updatesMessageTitle"
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(14)
                font.weight: KelmarStyle.weight(Font.DemiBold)
            }
            Text {
                Layout.fillWidth: true
                text: card.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(11.5)
            }
        }
        KelmarButton {
            visible: card.retryable
            Layout.alignment: Qt.AlignTop
            objectName: "updatesRetryButton"
            title: KelmarStyle.tr("Check again")
            icon: "refresh"
            variant: "neutral"
            size: "regular"
            onAction: card.retry()
        }
    }

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: card.radius
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
