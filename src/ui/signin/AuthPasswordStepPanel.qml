import QtQuick
import Kelmar.UI

// The password step: back, the recap, the password (and in create-account mode the
// meter, the confirmation and the agreement), the submit button.
Column {
    id: panel

    // A model of its own when none is given (the panel then shows the first step).
    property AuthScreenModel model: AuthScreenModel {}
    readonly property bool isCreateAccount: model.isCreateAccount
    readonly property bool mismatch: model.confirmPassword !== "" && model.confirmPassword !== model.password

    width: 380

    KelmarPressable {
        width: back.width
        height: back.height
        Row {
            id: back
            spacing: 6
            AuthSymbol {
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "arrow.left"
                size: 12.5
                color: KelmarDesign.muted
            }
            AuthText {
                text: KelmarStyle.tr("Back")
                size: 12.5
                font.weight: KelmarStyle.weight(Font.Medium)
                color: KelmarDesign.muted
                wrapMode: Text.NoWrap
            }
        }
        Accessible.name: KelmarStyle.tr("Back")
        focusRadius: 6
        cursorShape: Qt.PointingHandCursor
        onActivated: panel.model.goBackToEmail()
    }
    Item { width: 1; height: 18 }
    AuthText {
        width: parent.width
        text: KelmarStyle.heading(KelmarStyle.tr(panel.isCreateAccount ? "Set a password" : "Enter your password"))
        size: 22
        tracking: -0.33
        font.weight: KelmarStyle.weight(Font.DemiBold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 6 }
    AuthText {
        width: parent.width
        text: KelmarStyle.tr(panel.isCreateAccount ? "Choose something only you'll know. You can change it later."
                                                    : "Welcome back.")
        size: 13.5
        lineSpacing: 3
        color: KelmarDesign.muted
    }
    Item { width: 1; height: 16 }
    AuthEmailRecap {
        width: parent.width
        email: panel.model.email
        onEdit: panel.model.goBackToEmail()
    }
    Item { width: 1; height: 22 }
    AuthFormLabel { key: "Password" }
    AuthPasswordField {
        objectName: "passwordInput"
        width: parent.width
        label: "Password"
        placeholderKey: panel.isCreateAccount ? "At least 8 characters" : "Your password"
        value: panel.model.password
        showsPassword: panel.model.showsPassword
        showEye: true
        onEdited: text => panel.model.password = text
        onToggleReveal: panel.model.toggleShowsPassword()
    }
    Item { width: 1; height: 8; visible: panel.isCreateAccount }
    AuthPasswordStrengthMeter {
        visible: panel.isCreateAccount
        width: parent.width
        strength: panel.model.passwordStrength(panel.model.password)
    }
    Item { width: 1; height: 14; visible: panel.isCreateAccount }
    AuthFormLabel { key: "Confirm password"; visible: panel.isCreateAccount }
    AuthPasswordField {
        objectName: "confirmInput"
        visible: panel.isCreateAccount
        width: parent.width
        label: "Confirm password"
        placeholderKey: "Type it again"
        value: panel.model.confirmPassword
        showsPassword: panel.model.showsPassword
        isError: panel.mismatch
        onEdited: text => panel.model.confirmPassword = text
    }
    Item { width: 1; height: 6; visible: panel.isCreateAccount && panel.mismatch }
    AuthText {
        objectName: "mismatch"
        visible: panel.isCreateAccount && panel.mismatch
        width: parent.width
        text: KelmarStyle.tr("Passwords don't match yet.")
        size: 11.5
        color: KelmarDesign.danger
    }
    Item { width: 1; height: 10; visible: !panel.isCreateAccount }
    Item {
        visible: !panel.isCreateAccount
        width: parent.width
        height: forgot.implicitHeight
        AuthText {
            id: forgot
            anchors.right: parent.right
            text: KelmarStyle.tr("Forgot your password?")
            size: 12.5
            font.weight: KelmarStyle.weight(Font.Medium)
            color: KelmarDesign.muted
            wrapMode: Text.NoWrap
            KelmarPressable {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                focusRadius: 4
                Accessible.name: parent.text
                onActivated: panel.model.openForgotPassword()
            }
        }
    }
    Item { width: 1; height: panel.isCreateAccount ? 18 : 14 }
    AuthPrimaryButton {
        objectName: "submitButton"
        width: parent.width
        title: panel.model.submitTitle
        isDisabled: !panel.model.canSubmitPassword || panel.model.busyProvider !== ""
        showsProgress: panel.model.busyProvider === "email"
        onAction: panel.model.start("email")
    }
    AuthNoticeText {
        visible: panel.model.hasNotice
        width: parent.width
        message: panel.model.notice
    }
    Item { width: 1; height: 12; visible: panel.isCreateAccount }
    AuthLegalText {
        visible: panel.isCreateAccount
        width: parent.width
        key: "By creating an account, you agree to Kelmar's Terms and Privacy Policy."
    }
}
