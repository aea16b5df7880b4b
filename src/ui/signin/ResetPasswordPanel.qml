import QtQuick
import Kelmar.UI

// Choosing a new password after a valid recovery link, then the done face.
Item {
    id: panel

    // A model of its own when none is given (the panel then shows the first step).
    property AuthScreenModel model: AuthScreenModel {}
    readonly property bool isDone: model.step === "resetDone"
    readonly property bool isSubmitting: model.busyProvider === "resetPassword"
    readonly property bool mismatch: model.confirmPassword !== "" && model.confirmPassword !== model.password

    width: 380
    implicitHeight: isDone ? done.implicitHeight : form.implicitHeight

    Column {
        id: form
        visible: !panel.isDone
        width: parent.width

        // The way back: to the account signed in underneath, which the reset would
        // leave, or to the sign-in.
        AuthBackButton {
            objectName: "resetCancel"
            visible: panel.model.canCancelReset
            title: panel.model.resetCancelTitle
            onAction: panel.model.cancelLinkAccount()
            Shortcut {
                sequence: "Escape"
                enabled: panel.visible && panel.model.canCancelReset && !KeyboardOverlay.covered
                onActivated: panel.model.cancelLinkAccount()
            }
        }
        Item {
            width: pill.width
            height: pill.height
            Rectangle {
                id: pill
                width: pillRow.width + 18
                // A long address wraps inside the panel, the pill growing to hold it.
                height: Math.max(40, pillRow.height + 16)
                radius: 20
                color: KelmarDesign.surface2
            }
            KelmarStroke {
                anchors.fill: pill
                cornerRadius: 20
                lineWidth: 0.5
                color: KelmarDesign.line
            }
            Row {
                id: pillRow
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Rectangle {
                    width: 22
                    height: 22
                    radius: 11
                    color: KelmarDesign.brandSoft
                    AuthSymbol {
                        anchors.centerIn: parent
                        systemImage: "lock"
                        size: 11
                        color: KelmarDesign.brand
                    }
                }
                AuthText {
                    objectName: "resettingText"
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property string formatted: KelmarSignIn.format("Resetting %@", [panel.model.resetDisplayEmail])
                    text: KelmarSignIn.highlighted(formatted, [{needle: panel.model.resetDisplayEmail,
                                                                color: KelmarDesign.inkSecondary, bold: true}])
                    textFormat: Text.RichText
                    size: 12
                    color: KelmarDesign.muted
                    width: Math.min(implicitWidth, panel.width - 18 - 22 - pillRow.spacing)
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
            }
        }
        Item { width: 1; height: 22 }
        AuthText {
            width: parent.width
            text: KelmarStyle.heading(KelmarStyle.tr("Set a new password"))
            size: 22
            tracking: -0.33
            font.weight: KelmarStyle.weight(Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 6 }
        AuthText {
            width: parent.width
            text: KelmarStyle.tr("Make it something you'll remember — at least 8 characters with a mix of letters and numbers.")
            size: 13.5
            lineSpacing: 3
            color: KelmarDesign.muted
        }
        Item { width: 1; height: 26 }
        AuthFormLabel { key: "New password" }
        AuthPasswordField {
            objectName: "newPasswordInput"
            width: parent.width
            label: "New password"
            placeholderKey: "At least 8 characters"
            value: panel.model.password
            showsPassword: panel.model.showsPassword
            showEye: true
            onEdited: text => panel.model.password = text
            onToggleReveal: panel.model.toggleShowsPassword()
        }
        Item { width: 1; height: 8 }
        AuthPasswordStrengthMeter {
            width: parent.width
            strength: panel.model.passwordStrength(panel.model.password)
        }
        Item { width: 1; height: 14 }
        AuthFormLabel { key: "Confirm password" }
        AuthPasswordField {
            objectName: "confirmNewPasswordInput"
            width: parent.width
            label: "Confirm password"
            placeholderKey: "Type it again"
            value: panel.model.confirmPassword
            showsPassword: panel.model.showsPassword
            isError: panel.mismatch
            onEdited: text => panel.model.confirmPassword = text
        }
        Item { width: 1; height: 6; visible: panel.mismatch }
        AuthText {
            visible: panel.mismatch
            width: parent.width
            text: KelmarStyle.tr("Passwords don't match yet.")
            size: 11.5
            color: KelmarDesign.danger
        }
        Item { width: 1; height: 18 }
        AuthPrimaryButton {
            objectName: "saveButton"
            width: parent.width
            title: panel.isSubmitting ? "Saving new password…" : "Save new password"
            isDisabled: !panel.model.canSubmitPassword || panel.isSubmitting
            showsProgress: panel.isSubmitting
            onAction: panel.model.submitNewPassword()
        }
        AuthNoticeText {
            visible: panel.model.hasNotice
            width: parent.width
            message: panel.model.notice
        }
        Item { width: 1; height: 16 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            AuthSymbol {
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "lock"
                size: 11.5
                color: KelmarDesign.faint
            }
            AuthText {
                text: KelmarSignIn.format("This link expires in %d minutes", [27])
                size: 11.5
                color: KelmarDesign.faint
                wrapMode: Text.NoWrap
            }
        }
    }
    Column {
        id: done
        visible: panel.isDone
        width: parent.width
        topPadding: 10
        bottomPadding: 10

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56 + 18
            KelmarShadow {
                x: -spread
                y: -spread
                width: 56 + 2 * spread
                height: 56 + 2 * spread
                color: Qt.alpha(KelmarDesign.ok, 0.35)
                radius: 14
                offsetY: 10
                cornerRadius: 28
            }
            Rectangle {
                width: 56
                height: 56
                radius: 28
                color: KelmarDesign.ok
                AuthSymbol {
                    anchors.centerIn: parent
                    systemImage: "checkmark"
                    size: 22
                    color: KelmarDesign.onFilled
                }
            }
        }
        AuthText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: KelmarStyle.heading(KelmarStyle.tr("Password updated"))
            size: 22
            tracking: -0.33
            font.weight: KelmarStyle.weight(Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 6 }
        AuthText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: KelmarStyle.tr("You're signed in. We've signed you out everywhere else as a precaution.")
            size: 13.5
            lineSpacing: 3
            color: KelmarDesign.muted
        }
        Item { width: 1; height: 22 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            KelmarSpinner {
                anchors.verticalCenter: parent.verticalCenter
                size: 12
                color: KelmarDesign.muted
            }
            AuthText {
                text: KelmarStyle.tr("Opening Kelmar…")
                size: 12.5
                color: KelmarDesign.muted
                wrapMode: Text.NoWrap
            }
        }
    }
}
