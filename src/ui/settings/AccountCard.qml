import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// Who is signed in: avatar, name, how the account signs in, "Verify email" while the
// account still needs it, and "Sign out".
ColumnLayout {
    id: card

    // {name, identityDetail, initials, showsEmailVerification} (SettingsPageModel.profile)
    property var profile: null
    property bool isSendingEmailVerification: false

    signal verifyEmail()
    signal signOut()

    spacing: 8

    Text {
        text: KelmarStyle.tr("Account")
        color: KelmarDesign.faint
        font.pointSize: KelmarStyle.pointSize(11)
        font.weight: KelmarStyle.weight(Font.DemiBold)
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.55
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 32

        KelmarShadow {
            anchors.fill: parent
            anchors.margins: -spread
            color: Qt.rgba(0, 0, 0, 0.04)
            radius: 2
            offsetX: 0
            offsetY: 1
            cornerRadius: 14
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: KelmarDesign.surface
        }
        Rectangle {
            anchors.fill: parent
            color: KelmarDesign.surface2
        }
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            spacing: 14

            KelmarAvatarView {
                profile: card.profile
                size: 44
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.rightMargin: 12 - row.spacing
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: card.profile ? card.profile.name : ""
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(15)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: card.profile ? card.profile.identityDetail : ""
                    textFormat: Text.PlainText
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(12.5)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            KelmarPrototypeButton {
                objectName: "verifyEmailButton"
                visible: card.profile ? card.profile.showsEmailVerification === true : false
                title: card.isSendingEmailVerification ? "Sending" : "Verify email"
                systemImage: "envelope.badge"
                iconPlacement: "leading"
                variant: "neutral"
                size: "tiny"
                isDisabled: card.isSendingEmailVerification
                showsProgress: card.isSendingEmailVerification
                onAction: card.verifyEmail()
            }
            KelmarPrototypeButton {
                objectName: "signOutButton"
                title: "Sign out"
                systemImage: "rectangle.portrait.and.arrow.right"
                iconPlacement: "leading"
                variant: "ghost"
                size: "tiny"
                onAction: card.signOut()
            }
        }
        KelmarStroke {
            anchors.fill: parent
            cornerRadius: 14
            lineWidth: 0.5
            color: KelmarDesign.line
        }
    }
}
