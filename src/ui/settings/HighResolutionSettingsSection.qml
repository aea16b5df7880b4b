import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// "Display & performance": the high-resolution and MSync switches over a
// HighResolutionSectionModel whose actions the gateway supplied.
SettingsSection {
    id: section

    property var model: null

    title: "Display & performance"

    ContainerSettingRow {
        objectName: "highResolutionRow"
        title: "High-resolution mode"
        detail: "Sharper Steam, and higher resolutions to choose from in games."
        note: section.model ? section.model.noteText : ""
        noteIsWarning: section.model ? section.model.noteIsWarning : false
        dimmed: section.model ? section.model.isUnknown : false
        isOn: section.model ? section.model.preferred : false
        disabled: !section.model || section.model.isWorking || section.model.isUnknown
        onFlipped: on => section.model.requestHighResolution(on)
    }
    SettingsDivider {}
    ContainerSettingRow {
        objectName: "msyncRow"
        title: "MSync"
        detail: "Another way for games to coordinate their work. Some games may run more smoothly."
        isOn: section.model ? section.model.msyncPreferred : false
        disabled: !section.model || section.model.isWorking
        onFlipped: on => section.model.requestMSync(on)
    }
}
