import QtQuick
import Kelmar.UI

// The Settings page over the gateway view: the account card from the signed-in account,
// the display-and-performance section while the gateway supplies its actions, the
// advanced-mode switch both ways, sign-out and e-mail verification as its actions.
Item {
    id: settings

    // The SteamGatewayViewState.
    property var gateway: null

    objectName: "sectionPage-settings"

    Loader {
        anchors.fill: parent
        active: settings.gateway !== null
        sourceComponent: SettingsPage {
            accountProfile: settings.gateway.accountProfile !== undefined ? settings.gateway.accountProfile : null
            isSendingEmailVerification: settings.gateway.isSendingEmailVerification
            advancedMode: settings.gateway.advancedMode
            displayModel: settings.gateway.displaySection
            onAdvancedModeToggled: (on) => settings.gateway.advancedMode = on
            onSignOut: settings.gateway.signOut()
            onVerifyEmail: settings.gateway.verifyEmail()
        }
    }
}
