import QtQuick
import Kelmar.UI

// Asking for a password-reset link, then telling the user to check the inbox.
Item {
    id: panel

    // A model of its own when none is given (the panel then shows the first step).
    property AuthScreenModel model: AuthScreenModel {}
    readonly property bool isSent: model.step === "forgotSent"
    readonly property bool isSending: model.busyProvider === "forgotPassword"
    readonly property bool resendReady: model.resendIn <= 0 && !isSending

    width: 380
    implicitHeight: isSent ? sent.implicitHeight : request.implicitHeight

    Column {
        id: request
        visible: !panel.isSent
        width: parent.width

        AuthBackButton { onAction: panel.model.returnToSignIn() }
        AuthText {
            width: parent.width
            text: KelmarStyle.heading(KelmarStyle.tr("Reset your password"))
            size: 22
            tracking: -0.33
            font.weight: KelmarStyle.weight(Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 6 }
        AuthText {
            width: parent.width
            text: KelmarStyle.tr("Type the email you signed up with. We'll send a secure link that lets you set a new password — it works once and expires in 30 minutes.")
            size: 13.5
            lineSpacing: 3
            color: KelmarDesign.muted
        }
        Item { width: 1; height: 26 }
        AuthFormLabel { key: "Email" }
        AuthInput {
            objectName: "forgotEmailInput"
            width: parent.width
            icon: "envelope"
            isError: panel.model.email !== "" && !panel.model.validEmail
            AuthCredentialTextField {
                objectName: "forgotEmailField"
                width: parent.width - 25
                height: parent.height
                placeholderKey: "you@example.com"
                contentType: "emailAddress"
                text: panel.model.email
                onTextEdited: panel.model.email = text
                Accessible.name: KelmarStyle.tr("Email")
            }
        }
        Item { width: 1; height: 12 }
        AuthPrimaryButton {
            objectName: "sendResetButton"
            width: parent.width
            title: panel.isSending ? "Sending reset link…" : "Send reset link"
            icon: "arrow.right"
            isDisabled: !panel.model.validEmail || panel.isSending
            showsProgress: panel.isSending
            onAction: panel.model.sendPasswordReset()
        }
        AuthNoticeText {
            visible: panel.model.hasNotice
            width: parent.width
            message: panel.model.notice
        }
        Item { width: 1; height: 20 }
        Item {
            width: parent.width
            height: hint.implicitHeight + 20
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
            AuthSymbol {
                x: 12
                y: 10 + 1
                systemImage: "info.circle"
                size: 12
                color: KelmarDesign.faint
            }
            AuthText {
                id: hint
                x: 12 + 12 + 8
                y: 10
                width: parent.width - x - 12
                text: KelmarStyle.tr("Signed up with Apple or Google? Use that instead — there's no password to reset.")
                size: 11.5
                lineSpacing: 3
                color: KelmarDesign.muted
            }
        }
    }
    Column {
        id: sent
        visible: panel.isSent
        width: parent.width

        AuthBackButton { onAction: panel.model.returnToSignIn() }
        AuthIconTile { symbol: "envelope"; symbolSize: 26 }
        Item { width: 1; height: 18 }
        AuthText {
            width: parent.width
            text: KelmarStyle.heading(KelmarStyle.tr("Check your inbox"))
            size: 22
            tracking: -0.33
            font.weight: KelmarStyle.weight(Font.DemiBold)
        }
        Item { width: 1; height: 6 }
        AuthText {
            objectName: "resetSentMessage"
            width: parent.width
            text: KelmarSignIn.highlighted(
                KelmarSignIn.format("If an account exists for %@, we sent a link to reset your password. It expires in 30 minutes.",
                                    [panel.model.email]),
                [{needle: panel.model.email, color: KelmarDesign.inkSecondary, bold: true}])
            textFormat: Text.RichText
            size: 13.5
            lineSpacing: 3
            color: KelmarDesign.muted
        }
        Item { width: 1; height: 22 }
        AuthNotSeeingItBox { width: parent.width }
        Item { width: 1; height: 18 }
        AuthResendRow {
            width: parent.width
            model: panel.model
            ready: panel.resendReady
            onResend: panel.model.resendPasswordReset()
        }
        Item { width: 1; height: 20 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            AuthText {
                text: KelmarStyle.tr("Wrong email?")
                size: 12
                color: KelmarDesign.faint
                wrapMode: Text.NoWrap
            }
            AuthText {
                text: KelmarStyle.tr("Try a different one")
                size: 12
                font.weight: KelmarStyle.weight(Font.Medium)
                color: KelmarDesign.brand
                wrapMode: Text.NoWrap
                KelmarPressable {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    focusRadius: 4
                    Accessible.name: parent.text
                    onActivated: panel.model.returnToSignIn()
                }
            }
        }
    }
}
