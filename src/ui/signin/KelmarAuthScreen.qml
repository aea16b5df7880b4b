import QtQuick
import Kelmar.UI

// The signed-out screen: the brand panel beside the form column, the mode switch in the
// top-right corner, the panel of the current mode and step fading in on every change.
// It keeps its window light while it is shown, whatever kelmar.appearance holds.
Item {
    id: screen

    // The shell's requests and links, and which of its routes this screen shows.
    property AuthScreenRequests requests: null
    property string route: "signedOut"
    readonly property alias model: screenModel

    objectName: "authScreen"
    implicitWidth: 1180
    implicitHeight: 760

    AuthScreenModel {
        id: screenModel
        route: screen.route
        requests: screen.requests
    }

    // Behind everything: a click outside the credential fields ends text editing.
    AuthFocusDismissal {
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        color: KelmarDesign.windowBackground
    }

    Item {
        id: layout
        width: Math.max(screen.width, 1180)
        height: Math.max(screen.height, 760)

        KelmarAuthBrandPanel {
            id: brand
            width: 520
            height: parent.height
            appVersionLabel: screenModel.appVersionLabel
        }
        Rectangle {
            id: formColumn
            x: brand.width
            width: parent.width - brand.width
            height: parent.height
            color: KelmarDesign.background

            Item {
                id: formBox
                objectName: "formBox"
                width: 428
                height: Math.min(formLoader.height, formColumn.height - 60 - 28)
                x: (formColumn.width - width) / 2
                y: 60 + Math.max(0, (formColumn.height - 60 - 28 - formLoader.height) / 2)

                Loader {
                    id: formLoader
                    objectName: "formPanel"
                    x: 22
                    width: 380
                    height: item ? item.implicitHeight || item.height : 0
                    property string transitionID: screenModel.formTransitionID
                    sourceComponent: {
                        switch (screenModel.panel) {
                        case "password": return passwordPanel
                        case "forgot": return forgotPanel
                        case "reset": return resetPanel
                        case "recoveryInvalid": return recoveryInvalidPanel
                        case "confirmation": return confirmationPanel
                        case "confirmationInvalid": return confirmationInvalidPanel
                        case "linkAccount": return linkAccountPanel
                        default: return emailPanel
                        }
                    }
                    // A new mode or step replaces the form and fades it in. The keyboard
                    // stays on the form: when it was in the panel that goes (the pressed
                    // Continue, say) or on nothing, it moves to the new step's first field,
                    // else its first control, unless the step placed it itself.
                    onTransitionIDChanged: {
                        const window = screen.Window.window
                        const held = window ? window.activeFocusItem : null
                        const wasInForm = held !== null && (held === formLoader || KelmarFocus.holds(formLoader.item, held))
                        active = false
                        active = true
                        if (!KelmarEnvironment.reduceMotion) fadeIn.restart()
                        // Once the step's panel has followed the model too.
                        if (wasInForm) Qt.callLater(screen.settleFocus)
                    }
                    NumberAnimation on opacity {
                        id: fadeIn
                        running: false
                        from: 0
                        to: 1
                        duration: 320
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
        KelmarAuthModeSwitch {
            objectName: "modeSwitch"
            visible: screenModel.mode === "signIn" || screenModel.mode === "createAccount"
            x: parent.width - width - 22
            y: 20
            isCreateAccount: screenModel.isCreateAccount
            isHovered: screenModel.isModeActionHovered
            onHoverChanged: hovered => screenModel.isModeActionHovered = hovered
            onSwitchMode: screenModel.switchMode()
        }
    }

    function settleFocus() {
        const window = screen.Window.window
        if (window && !KelmarFocus.holds(formLoader.item, window.activeFocusItem)) KelmarFocus.focusFirst(formLoader.item, true)
    }

    Component { id: emailPanel; AuthEmailStepPanel { model: screenModel } }
    Component { id: passwordPanel; AuthPasswordStepPanel { model: screenModel } }
    Component { id: forgotPanel; ForgotPasswordPanel { model: screenModel } }
    Component { id: resetPanel; ResetPasswordPanel { model: screenModel } }
    Component { id: confirmationPanel; EmailConfirmationPanel { model: screenModel } }
    Component { id: linkAccountPanel; AuthLinkAccountPanel { model: screenModel } }
    Component {
        id: recoveryInvalidPanel
        AuthInvalidLinkPanel {
            symbol: "link"
            title: "This link has expired"
            explanation: "Password reset links can only be used once and expire after 30 minutes. Return to sign in and start password reset again if you still need access."
            detail: screenModel.recoveryRejectionMessage
            backTitle: screenModel.invalidLinkBackTitle
            onBackToSignIn: screenModel.returnToSignInFromInvalidLink()
        }
    }
    Component {
        id: confirmationInvalidPanel
        AuthInvalidLinkPanel {
            symbol: "envelope"
            title: "This verification link expired"
            explanation: "Email verification links can only be used once and expire after 30 minutes. Return to sign in and send a new verification link if you still need one."
            detail: screenModel.confirmationRejectionMessage
            backTitle: screenModel.invalidLinkBackTitle
            onBackToSignIn: screenModel.returnToSignInFromInvalidConfirmationLink()
        }
    }

    Component.onCompleted: {
        KelmarEnvironment.forceAppearance("light")
        screenModel.appear()
    }
    Component.onDestruction: KelmarEnvironment.releaseForcedAppearance()
}
