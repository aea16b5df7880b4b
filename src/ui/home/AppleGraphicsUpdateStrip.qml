import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// Shown when the installed Apple graphics support is older than wanted: the version
// change, and a download from Apple's page or an update from a found disk image.
Item {
    id: strip

    property HomeScreenModel model
    readonly property var view: model ? model.view : ({})

    implicitHeight: row.implicitHeight + 28

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 12
        lineWidth: 1
        color: KelmarDesign.line
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 16
        Column {
            Layout.fillWidth: true
            Layout.rightMargin: 12
            spacing: 3
            Accessible.role: Accessible.StaticText
            Accessible.name: heading.text + " " + installed.text + " " + target.text + ". " + detail.text
            Row {
                spacing: 10
                Text {
                    id: heading
                    text: KelmarStyle.tr("Apple graphics support")
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(13)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                }
                Row {
                    spacing: 4
                    Text {
                        id: installed
                        text: strip.view.updateInstalled !== undefined ? strip.view.updateInstalled : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                    }
                    Text {
                        id: target
                        text: "\u2192 " + (strip.view.updateTarget !== undefined ? strip.view.updateTarget : "")
                        textFormat: Text.PlainText
                        color: KelmarDesign.brand
                        font.pointSize: KelmarStyle.pointSize(13)
                    }
                }
            }
            Text {
                id: detail
                width: parent.width
                text: strip.view.updateDetail !== undefined ? strip.view.updateDetail : ""
                textFormat: Text.PlainText
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12)
                wrapMode: Text.WordWrap
            }
        }
        KelmarSpinner {
            visible: strip.view.isUpdatingAppleGraphicsSupport === true
            size: 16
            color: KelmarDesign.muted
        }
        KelmarButton {
            visible: strip.view.isUpdatingAppleGraphicsSupport !== true && strip.view.updateHasCandidate !== true
            title: "Download"
            icon: "external"
            variant: "primary"
            size: "small"
            onAction: if (strip.model) strip.model.openGPTKDownload()
        }
        KelmarButton {
            visible: strip.view.isUpdatingAppleGraphicsSupport !== true && strip.view.updateHasCandidate === true
            title: "Update"
            variant: "primary"
            size: "small"
            onAction: if (strip.model) strip.model.updateAppleGraphicsSupport()
        }
    }
}
