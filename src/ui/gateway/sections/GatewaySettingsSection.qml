import QtQuick
import Kelmar.UI

// The Settings page's place; gateway.advancedMode is its two-way switch.
GatewaySectionPage {
    section: "settings"
    title: KelmarStyle.tr("Settings")
}
