import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// Adds a verified e-mail address to an account created with Apple: the 440-wide sheet
// over the gateway's verification state. It edits the address and asks to send; the
// footer model counts the cooldown down once a second.
ModalSheetBackdrop {
    id: sheet

    property string email: ""
    property bool isSending: false
    property string message: ""
    property bool isError: false
    // An EmailVerificationFooterModel wired to the verification model's countdown.
    property var footer: null

    signal emailEdited(string email)
    signal send()
    signal cancel()

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        sheet.cancel()
    }
    Binding {
        target: sheet.footer
        property: "email"
        value: sheet.email
        when: sheet.footer !== null
    }
    Binding {
        target: sheet.footer
        property: "isSending"
        value: sheet.isSending
        when: sheet.footer !== null
    }

    Accessible.role: Accessible.Dialog
    Accessible.name: KelmarStyle.tr("Verify email")

    Rectangle {
        id: body
        width: 440
        implicitHeight: column.implicitHeight
        height: implicitHeight
        color: KelmarDesign.surface
        radius: 14
        clip: true

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            Item {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight + 48
                clip: true
                Rectangle {
                    anchors.centerIn: parent
                    width: Math.hypot(parent.width, parent.height)
                    height: width
                    rotation: -45
                    gradient: Gradient {
                        GradientStop { position: 0; color: KelmarDesign.brandSoft }
                        GradientStop { position: 1; color: KelmarDesign.surface }
                    }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 0.5
                    color: KelmarDesign.line
                }
                ColumnLayout {
                    id: header
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 28
                    anchors.topMargin: 24
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        width: 52
                        height: 52
                        radius: 15
                        color: KelmarDesign.surface
                        border.width: 0.5
                        border.color: Qt.rgba(KelmarDesign.brand.r, KelmarDesign.brand.g, KelmarDesign.brand.b, 0.15)
                        KelmarIcon {
                            anchors.centerIn: parent
                            kind: "envelope"
                            size: 23
                            color: KelmarDesign.brand
                            Accessible.ignored: true
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: KelmarStyle.tr("Verify email")
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(19)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: KelmarStyle.tr("Optionally add a verified email to your account. You can keep using Apple sign-in without it.")
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                        wrapMode: Text.Wrap
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 24
                spacing: 16

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: KelmarStyle.tr("Email")
                        color: KelmarDesign.inkSecondary
                        font.pointSize: KelmarStyle.pointSize(12)
                        font.weight: KelmarStyle.weight(Font.Medium)
                    }
                    AuthInput {
                        Layout.fillWidth: true
                        icon: "envelope"
                        isError: sheet.isError
                        TextField {
                            id: field
                            objectName: "emailField"
                            Layout.fillWidth: true
                            text: sheet.email
                            placeholderText: KelmarStyle.tr("Email")
                            font.pointSize: KelmarStyle.pointSize(13.5)
                            color: KelmarDesign.ink
                            enabled: !sheet.isSending
                            focus: true
                            background: null
                            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                            Accessible.name: KelmarStyle.tr("Email")
                            onTextEdited: sheet.emailEdited(text)
                            onAccepted: sheet.send()
                        }
                        Rectangle {
                            parent: field.parent ? field.parent.parent : null
                            anchors.fill: parent
                            radius: 9
                            color: "transparent"
                            border.width: 1.5
                            border.color: field.activeFocus ? KelmarDesign.brand : "transparent"
                        }
                    }
                }

                Rectangle {
                    objectName: "message"
                    visible: sheet.message !== ""
                    Layout.fillWidth: true
                    implicitHeight: messageRow.implicitHeight + 24
                    radius: 9
                    color: sheet.isError ? KelmarDesign.dangerSoft : KelmarDesign.brandSoft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: sheet.message
                    RowLayout {
                        id: messageRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 6
                        KelmarIcon {
                            Layout.alignment: Qt.AlignTop
                            kind: KelmarStyle.symbol(sheet.isError ? "exclamationmark.circle" : "envelope.badge")
                            size: 13
                            color: sheet.isError ? KelmarDesign.dangerText : KelmarDesign.inkSecondary
                            Accessible.ignored: true
                        }
                        Text {
                            Layout.fillWidth: true
                            text: sheet.message
                            textFormat: Text.PlainText
                            color: sheet.isError ? KelmarDesign.dangerText : KelmarDesign.inkSecondary
                            font.pointSize: KelmarStyle.pointSize(12)
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: footerColumn.implicitHeight + 36
                color: KelmarDesign.surface2
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: 0.5
                    color: KelmarDesign.line
                }
                ColumnLayout {
                    id: footerColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 24
                    anchors.rightMargin: 24
                    anchors.topMargin: 18
                    spacing: 12
                    Text {
                        objectName: "countdown"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: sheet.footer ? sheet.footer.countdownText : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(12)
                        wrapMode: Text.Wrap
                    }
                    GridLayout {
                        id: buttons
                        // One row when both buttons fit, else send above cancel at the trailing edge.
                        readonly property bool fitsInRow: cancelButton.implicitWidth + 12 + sendButton.implicitWidth + 20
                                                          <= footerColumn.width
                        Layout.fillWidth: true
                        columns: fitsInRow ? 3 : 1
                        layoutDirection: Qt.LeftToRight
                        columnSpacing: 10
                        rowSpacing: 10
                        ModalSheetButton {
                            id: cancelButton
                            objectName: "cancelButton"
                            Layout.row: buttons.fitsInRow ? 0 : 1
                            Layout.column: 0
                            Layout.alignment: buttons.fitsInRow ? Qt.AlignLeft : Qt.AlignRight
                            title: "Cancel"
                            minWidth: 76
                            onAction: sheet.cancel()
                        }
                        Item {
                            visible: buttons.fitsInRow
                            Layout.row: 0
                            Layout.column: 1
                            Layout.fillWidth: true
                            Layout.minimumWidth: 12
                        }
                        ModalSheetButton {
                            id: sendButton
                            objectName: "sendButton"
                            Layout.row: 0
                            Layout.column: buttons.fitsInRow ? 2 : 0
                            Layout.alignment: Qt.AlignRight
                            title: "Send verification email"
                            variant: "primary"
                            isDisabled: !(sheet.footer && sheet.footer.canSend)
                            showsProgress: sheet.isSending
                            onAction: sheet.send()
                        }
                    }
                }
            }
        }
    }
}
