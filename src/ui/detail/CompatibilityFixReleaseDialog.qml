import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// Asks before a graphics setting picked by hand turns a game's automatic compatibility
// fix off. It only reports the answer: "Change Anyway" confirms; Cancel, Escape and a
// click beside the sheet cancel; Return confirms nothing. The owner stops showing it.
ModalSheetBackdrop {
    id: dialog

    signal confirmed()
    signal cancelled()

    // Escape goes to the dialog in front: the one that holds the focus.
    focus: true
    Keys.onEscapePressed: dialog.cancelled()
    onBackgroundTapped: dialog.cancelled()
    Accessible.role: Accessible.Dialog
    Accessible.name: KelmarStyle.tr("Turn off the automatic compatibility fix?")

    ModalSheetContainer {
        id: sheet
        width: 400
        implicitWidth: 400

        Item {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 56
            SheetHeaderBand { cornerRadius: sheet.cornerRadius }
            ColumnLayout {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 28
                anchors.rightMargin: 28
                anchors.topMargin: 30
                spacing: 0
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 16
                    width: 56
                    height: 56
                    radius: 16
                    color: KelmarDesign.brandSoft
                    KelmarIcon {
                        anchors.centerIn: parent
                        kind: KelmarStyle.symbol("checkmark.shield.fill")
                        size: 24
                        color: KelmarDesign.brand
                        Accessible.ignored: true
                    }
                }
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: KelmarStyle.heading(KelmarStyle.tr("Turn off the automatic compatibility fix?"))
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(19)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "message"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: KelmarStyle.tr("Kelmar runs this game with a verified graphics setting. Choosing one yourself turns off its automatic compatibility fix. Turn the fix back on at any time to return to Kelmar's setting.")
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(13)
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 20
            Layout.bottomMargin: 18
            spacing: 10
            ModalSheetButton {
                objectName: "confirmButton"
                Layout.alignment: Qt.AlignHCenter
                title: "Change Anyway"
                variant: "primary"
                minWidth: 344
                Accessible.name: KelmarStyle.tr("Change Anyway")
                onAction: dialog.confirmed()
            }
            ModalSheetButton {
                objectName: "cancelButton"
                Layout.alignment: Qt.AlignHCenter
                title: "Cancel"
                variant: "ghost"
                minWidth: 344
                Accessible.name: KelmarStyle.tr("Cancel")
                onAction: dialog.cancelled()
            }
        }
    }
}
