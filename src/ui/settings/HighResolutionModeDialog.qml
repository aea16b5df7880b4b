import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The high-resolution or MSync confirmation, or why the switch cannot be made now, over
// the gateway's HighResolutionDialogModel. Escape and a click beside the sheet cancel;
// Return confirms nothing.
ModalSheetBackdrop {
    id: dialog

    property var model: null
    // Set by the layer that shows the dialog once its request closed: the card shrinks
    // back to 0.98 and fades out with its last texts, then leaveFinished() lets the layer go.
    property bool leaving: false

    signal leaveFinished()

    visible: model !== null && (model.isPresented || leaving)
    KeyboardOverlay.open: visible && !leaving
    onBackgroundTapped: model.cancel()
    onLeavingChanged: appeared = !leaving
    Accessible.role: Accessible.Dialog
    Accessible.name: model ? KelmarStyle.tr(model.title) : ""

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        if (dialog.visible && !dialog.leaving) dialog.model.cancel()
    }
    // As long as the backdrop's own fade.
    Timer {
        interval: 200
        running: dialog.leaving
        onTriggered: dialog.leaveFinished()
    }

    ModalSheetContainer {
        id: sheet
        width: 400
        implicitWidth: 400

        Item {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 52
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
                        kind: dialog.model && dialog.model.headerSymbol !== "" ? KelmarStyle.symbol(dialog.model.headerSymbol) : "settings"
                        size: 24
                        color: KelmarDesign.brand
                        Accessible.ignored: true
                    }
                }
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: KelmarStyle.heading(dialog.model ? KelmarStyle.tr(dialog.model.title) : "")
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(19)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.model ? KelmarStyle.tr(dialog.model.subtitle) : ""
                    textFormat: Text.PlainText
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(13)
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                }
            }
        }
        ColumnLayout {
            objectName: "points"
            visible: dialog.model !== null && dialog.model.points.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 20
            spacing: 12
            Repeater {
                model: dialog.model ? dialog.model.points : []
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 10
                    Item {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 18
                        implicitHeight: 16
                        KelmarIcon {
                            anchors.centerIn: parent
                            kind: KelmarStyle.symbol(modelData.symbol)
                            size: 14
                            color: KelmarDesign.brand
                            Accessible.ignored: true
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: KelmarStyle.tr(modelData.text)
                        textFormat: Text.PlainText
                        color: KelmarDesign.inkSecondary
                        font.pointSize: KelmarStyle.pointSize(13)
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 22
            Layout.bottomMargin: 18
            spacing: 10
            ModalSheetButton {
                objectName: "confirmButton"
                visible: dialog.model !== null && !dialog.model.isBlocked
                Layout.alignment: Qt.AlignHCenter
                title: dialog.model ? dialog.model.confirmTitle : ""
                variant: "primary"
                minWidth: 344
                onAction: dialog.model.confirm()
            }
            ModalSheetButton {
                objectName: "cancelButton"
                Layout.alignment: Qt.AlignHCenter
                title: dialog.model && dialog.model.isBlocked ? "OK" : "Cancel"
                variant: dialog.model && dialog.model.isBlocked ? "primary" : "ghost"
                minWidth: 344
                onAction: dialog.model.cancel()
            }
        }
    }
}
