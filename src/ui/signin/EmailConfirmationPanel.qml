import QtQuick
import Kelmar.UI

// Waiting for, checking or having finished the e-mail confirmation.
Item {
    id: panel

    // A model of its own when none is given (the panel then shows the first step).
    property AuthScreenModel model: AuthScreenModel {}
    readonly property string face: model.emailConfirmationStep
    readonly property bool isSending: model.busyProvider === "emailConfirmation"
    readonly property bool isSigningIn: model.busyProvider === "confirmedEmailSignIn"
    readonly property bool resendReady: model.resendIn <= 0 && !isSending && !isSigningIn

    width: 380
    implicitHeight: face === "sent" ? sent.implicitHeight : progress.implicitHeight

    Column {
        id: sent
        visible: panel.face === "sent"
        width: parent.width

        AuthBackButton { onAction: panel.model.returnToSignIn() }
        AuthIconTile { symbol: "envelope.badge"; symbolSize: 25 }
        Item { width: 1; height: 18 }
        AuthText {
            width: parent.width
            text: KelmarStyle.heading(KelmarStyle.tr("Check your inbox"))
            size: 22
            tracking: -0.33
            font.weight: KelmarStyle.weight(Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 6 }
        AuthText {
            objectName: "sentMessage"
            width: parent.width
            text: KelmarSignIn.highlighted(
                KelmarSignIn.format("We sent a verification link to %@. Confirm it to finish creating your Kelmar account.",
                                    [panel.model.confirmationDisplayEmail]),
                [{needle: panel.model.confirmationDisplayEmail, color: KelmarDesign.inkSecondary, bold: true}])
            textFormat: Text.RichText
            size: 13.5
            lineSpacing: 3
            color: KelmarDesign.muted
        }
        Item { width: 1; height: 22 }
        AuthPrimaryButton {
            objectName: "confirmedSignInButton"
            width: parent.width
            title: panel.isSigningIn ? "Signing in…" : "I've confirmed, sign in"
            isDisabled: panel.isSigningIn || panel.isSending
            showsProgress: panel.isSigningIn
            onAction: panel.model.requestConfirmedEmailSignIn()
        }
        AuthNoticeText {
            visible: panel.model.hasNotice
            width: parent.width
            message: panel.model.notice
        }
        Item { width: 1; height: 18 }
        AuthNotSeeingItBox { width: parent.width }
        Item { width: 1; height: 18 }
        AuthResendRow {
            width: parent.width
            model: panel.model
            ready: panel.resendReady
            onResend: panel.model.resendEmailConfirmation()
        }
    }
    AuthProgressStep {
        id: progress
        visible: panel.face !== "sent"
        width: parent.width
        title: panel.face === "done" ? "Email confirmed" : "Confirming your email"
        message: panel.face === "done" ? "You're signed in. Kelmar is opening your account now."
                                       : "Kelmar is checking the verification link and finishing your account setup."
        isSuccess: panel.face === "done"
    }
}
