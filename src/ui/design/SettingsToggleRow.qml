import QtQuick
import Kelmar.UI

// A settings row whose control is a switch named after the row.
SettingsRow {
    id: row

    property alias isOn: toggle.isOn

    valueColor: KelmarDesign.muted
    controlCarriesTitle: true

    KelmarToggle {
        id: toggle
        title: KelmarStyle.tr(row.title)
    }
}
