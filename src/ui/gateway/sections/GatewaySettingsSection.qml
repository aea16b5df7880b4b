import QtQuick
import Kelmar.UI

// The Settings page over the gateway view's state: gateway.advancedMode is its two-way
// switch, and verifying the e-mail and signing out are the view's actions.
Item {
    id: section

    // The SteamGatewayViewState.
    property var gateway: null

    objectName: "sectionPage-settings"

    SettingsPage {
        objectName: "settingsPage"
        anchors.fill: parent
        advancedMode: section.gateway ? section.gateway.advancedMode : false
        onAdvancedModeToggled: on => { if (section.gateway) section.gateway.advancedMode = on }
        onVerifyEmail: if (section.gateway) section.gateway.verifyEmail()
        onSignOut: if (section.gateway) section.gateway.signOut()
    }
}
