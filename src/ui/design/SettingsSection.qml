import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// An upper-case caption over a card holding the section's rows.
ColumnLayout {
    id: section

    property string title: ""
    default property alias content: card.content

    spacing: 8

    Text {
        text: KelmarStyle.tr(section.title)
        textFormat: Text.PlainText
        color: KelmarDesign.faint
        font.pointSize: KelmarStyle.pointSize(11)
        font.weight: KelmarStyle.weight(Font.DemiBold)
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.55
    }
    SettingsCard {
        id: card
        Layout.fillWidth: true
    }
}
