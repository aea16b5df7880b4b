import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The blocking screen while the update policy says this version may no longer be used:
// the release to install and two ways on, "Update Now" and "Quit". No key is bound and
// nothing closes it; the shell removes it when the requirement goes.
Item {
    id: overlay

    // The requirement: its release version and build ("" when none), its download
    // address and its size in bytes (negative when the policy gives none).
    property string releaseVersion: ""
    property string releaseBuild: ""
    property string downloadURL: ""
    property real sizeBytes: -1

    // Install or open the release (AppAutoUpdater.installOrOpen with downloadURL and releaseBuild).
    signal updateNow()
    // The application's terminate request.
    signal quit()

    anchors.fill: parent ? parent : undefined
    implicitWidth: 1180
    implicitHeight: 760
    Accessible.role: Accessible.Grouping
    Accessible.name: KelmarStyle.tr("Update required")
    KeyboardOverlay.open: true

    ForceUpdateLine {
        id: line
        releaseVersion: overlay.releaseVersion
        releaseBuild: overlay.releaseBuild
        sizeBytes: overlay.sizeBytes
    }

    // The dimming takes every click beside the card.
    Rectangle {
        objectName: "dimming"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
        }
    }

    Item {
        id: card
        anchors.centerIn: parent
        width: 420
        height: column.implicitHeight + 66

        KelmarShadow {
            anchors.fill: parent
            anchors.margins: -spread
            color: Qt.rgba(0, 0, 0, 0.45)
            radius: 28
            offsetX: 0
            offsetY: 12
            cornerRadius: 18
        }
        NightSurface {
            anchors.fill: parent
            cornerRadius: 18
            showsField: true
        }
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 40
            anchors.rightMargin: 40
            anchors.topMargin: 36
            spacing: 0

            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 20
                implicitWidth: 76
                implicitHeight: 76
                GateAppIcon {
                    anchors.fill: parent
                    onPaper: false
                }
                Rectangle {
                    x: parent.width - width + 9
                    y: -8
                    width: 28
                    height: 28
                    radius: 14
                    color: KelmarDesign.danger
                    border.width: 3
                    border.color: KelmarDesign.night
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        color: "white"
                        font.pointSize: KelmarStyle.pointSize(16)
                        font.weight: Font.Black
                        Accessible.ignored: true
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                horizontalAlignment: Text.AlignHCenter
                text: KelmarStyle.heading(KelmarStyle.tr("Update required"))
                textFormat: Text.PlainText
                color: KelmarDesign.nightInk
                font.pointSize: KelmarStyle.pointSize(24)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                Layout.bottomMargin: 18
                horizontalAlignment: Text.AlignHCenter
                text: KelmarStyle.tr("This version of Kelmar is out of date. Update to keep using the app.")
                color: KelmarDesign.nightMuted
                font.pointSize: KelmarStyle.pointSize(15)
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "detailLine"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                horizontalAlignment: Text.AlignHCenter
                text: line.text
                textFormat: Text.PlainText
                color: KelmarDesign.nightFaint
                font.pointSize: KelmarStyle.pointSize(13)
                font.weight: KelmarStyle.weight(Font.Medium)
                font.family: "monospace"
            }
            KelmarPressable {
                onNightSurface: true
                id: updateArea
                objectName: "updateNowButton"
                Layout.fillWidth: true
                Layout.bottomMargin: 20
                implicitHeight: 46
                Accessible.name: KelmarStyle.tr("Update Now")
                KelmarShadow {
                    anchors.fill: parent
                    anchors.margins: -spread
                    color: Qt.rgba(0, 0, 0, 0.35)
                    radius: 12
                    offsetX: 0
                    offsetY: 6
                    cornerRadius: 10
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: updateArea.isHovered ? "white" : KelmarDesign.onNight
                }
                Text {
                    anchors.centerIn: parent
                    text: KelmarStyle.tr("Update Now")
                    color: KelmarDesign.onNightInk
                    font.pointSize: KelmarStyle.pointSize(16)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                }
                focusRadius: 10
                onActivated: overlay.updateNow()
            }
            KelmarPressable {
                onNightSurface: true
                id: quitArea
                objectName: "quitButton"
                Layout.fillWidth: true
                implicitHeight: 28
                Accessible.name: KelmarStyle.tr("Quit")
                Text {
                    anchors.centerIn: parent
                    text: KelmarStyle.tr("Quit")
                    color: quitArea.isHovered ? KelmarDesign.nightInk : KelmarDesign.nightMuted
                    font.pointSize: KelmarStyle.pointSize(15)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                }
                focusRadius: 6
                onActivated: overlay.quit()
            }
        }
    }
}
