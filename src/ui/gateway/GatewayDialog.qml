import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One in-window dialog of the signed-in window over a dimmed backdrop: title, message
// and its buttons, the confirming one last. Escape cancels; Return confirms, but on a
// destructive dialog Return cancels unless the focus is on the destructive button, so a
// stray Return never removes anything. The least form of the dialogs whose own screens
// come later.
ModalSheetBackdrop {
    id: dialog

    property string dialogID: ""
    property string title: ""
    property string message: ""
    property string confirmTitle: ""
    // "plain" or "destructive".
    property string confirmRole: "plain"
    // Empty: the dialog has its confirming button alone.
    property string cancelTitle: ""
    property string alternativeTitle: ""

    signal confirmed()
    signal cancelled()
    signal alternativeChosen()

    objectName: "gatewayDialog-" + dialogID
    z: 10
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: dialog.title

    // Return reaching the dialog itself, from no button or a control that leaves it.
    function pressDefault() {
        if (dialog.confirmRole !== "destructive") dialog.confirmed()
        else if (dialog.cancelTitle !== "") dialog.cancelled()
    }

    Keys.onEscapePressed: dialog.cancelled()
    Keys.onReturnPressed: dialog.pressDefault()
    Keys.onEnterPressed: dialog.pressDefault()
    Component.onCompleted: dialog.forceActiveFocus()

    ModalSheetContainer {
        id: sheet
        width: 420

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 10

            Text {
                Layout.fillWidth: true
                text: KelmarStyle.heading(dialog.title)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(15)
                font.weight: KelmarStyle.weight(Font.DemiBold)
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12.5)
            }
            // Side by side while the titles fit; otherwise one above the other, each the
            // full width. Hidden buttons take no cell; the spacer takes one.
            GridLayout {
                id: buttons
                readonly property bool stacked: (alternativeButton.visible ? alternativeButton.implicitWidth + columnSpacing : 0)
                                                + (cancelButton.visible ? cancelButton.implicitWidth + columnSpacing : 0)
                                                + confirmButton.implicitWidth + columnSpacing > sheet.width - 44
                Layout.fillWidth: true
                Layout.topMargin: 8
                columns: stacked ? 1 : 2 + (alternativeButton.visible ? 1 : 0) + (cancelButton.visible ? 1 : 0)
                columnSpacing: 8
                rowSpacing: 8

                ModalSheetButton {
                    id: alternativeButton
                    objectName: "alternativeButton"
                    Layout.fillWidth: buttons.stacked
                    visible: dialog.alternativeTitle !== ""
                    title: dialog.alternativeTitle
                    variant: "ghost"
                    onAction: dialog.alternativeChosen()
                }
                Item {
                    visible: !buttons.stacked
                    Layout.fillWidth: true
                }
                ModalSheetButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    Layout.fillWidth: buttons.stacked
                    visible: dialog.cancelTitle !== ""
                    title: dialog.cancelTitle
                    variant: "neutral"
                    onAction: dialog.cancelled()
                }
                ModalSheetButton {
                    id: confirmButton
                    objectName: "confirmButton"
                    Layout.fillWidth: buttons.stacked
                    title: dialog.confirmTitle
                    variant: dialog.confirmRole === "destructive" ? "danger" : "primary"
                    onAction: dialog.confirmed()
                }
            }
        }
    }
}
