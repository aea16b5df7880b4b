import QtQuick
import Kelmar.UI

// The e-mail step: Apple and Google, the divider, the address and Continue, the legal
// line. Continue stays enabled during a provider sign-in while the address is valid.
Column {
    id: panel

    // A model of its own when none is given (the panel then shows the first step).
    property AuthScreenModel model: AuthScreenModel {}
    readonly property bool isCreateAccount: model.isCreateAccount
    readonly property string busy: model.busyProvider

    width: 380

    AuthText {
        width: parent.width
        text: KelmarStyle.heading(KelmarStyle.tr(panel.isCreateAccount ? "Create your Kelmar account" : "Sign in to Kelmar"))
        size: 22
        tracking: -0.33
        font.weight: KelmarStyle.weight(Font.DemiBold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: panel.isCreateAccount ? 0 : 6 }
    AuthText {
        visible: !panel.isCreateAccount
        width: parent.width
        text: KelmarStyle.tr("Welcome back. Pick how you signed up.")
        size: 13.5
        lineSpacing: 3
        color: KelmarDesign.muted
    }
    Item { width: 1; height: panel.isCreateAccount ? 0 : 26 }
    AuthEqualWidthRowView {
        objectName: "ssoRow"
        width: parent.width
        spacing: 10
        AuthSSOButton {
            objectName: "appleButton"
            title: panel.isCreateAccount ? "Sign up with Apple" : "Sign in with Apple"
            kind: "apple"
            isBusy: panel.busy === "apple"
            isDisabled: panel.busy !== ""
            onAction: panel.model.start("apple")
        }
        AuthSSOButton {
            objectName: "googleButton"
            title: panel.isCreateAccount ? "Sign up with Google" : "Sign in with Google"
            kind: "google"
            isBusy: panel.busy === "google"
            isDisabled: panel.busy !== ""
            onAction: panel.model.start("google")
        }
    }
    Item { width: 1; height: 20 }
    AuthSeparator { width: parent.width }
    Item { width: 1; height: 16 }
    AuthFormLabel { key: "Email" }
    AuthInput {
        objectName: "emailInput"
        width: parent.width
        icon: "envelope"
        isError: panel.model.email !== "" && !panel.model.validEmail
        AuthCredentialTextField {
            objectName: "emailField"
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
        objectName: "continueButton"
        width: parent.width
        title: "Continue"
        icon: "arrow.right"
        isDisabled: !panel.model.validEmail
        onAction: panel.model.continueToPassword()
    }
    AuthNoticeText {
        visible: panel.model.hasNotice
        width: parent.width
        message: panel.model.notice
    }
    Item { width: 1; height: 28 }
    AuthLegalText {
        width: parent.width
        key: "By continuing, you agree to Kelmar's Terms and Privacy Policy."
        horizontalAlignment: Text.AlignHCenter
    }
}
