import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The status line under the Apple graphics guide: what happens next, that a found copy
// is being installed, or that the copy at hand is too old. A change to installing or
// too old while shown is announced.
Item {
    id: status

    property HomeScreenModel model
    // Read again whenever the model's view changes.
    readonly property var info: model ? (model.view, model.appleStatus()) : ({kind: "waiting", title: "", detail: ""})
    readonly property string kind: info.kind
    property string shownKind: ""

    implicitHeight: row.implicitHeight + 26
    Accessible.role: Accessible.StaticText
    Accessible.name: info.title + ". " + info.detail

    Component.onCompleted: shownKind = kind
    onKindChanged: {
        if (model && model.announcesStatusChange(shownKind, kind)) Announcements.announce(info.title)
        shownKind = kind
    }
    Rectangle {
        anchors.fill: parent
        radius: 11
        color: status.kind === "installing" ? KelmarDesign.accentSoft
             : status.kind === "tooOld" ? KelmarDesign.warnSoft : KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 11
        lineWidth: 0.5
        color: status.kind === "installing" ? KelmarDesign.accentBorder
             : status.kind === "tooOld" ? KelmarDesign.warnBorder : KelmarDesign.line
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 13
        anchors.bottomMargin: 13
        spacing: 12
        Item {
            Layout.alignment: Qt.AlignTop
            width: 18
            height: 18
            KelmarSpinner {
                visible: status.kind === "installing"
                anchors.centerIn: parent
                size: 14
                color: KelmarDesign.accentInk
            }
            KelmarIcon {
                visible: status.kind !== "installing"
                anchors.centerIn: parent
                kind: status.kind === "tooOld" ? "warn" : "download"
                size: 15
                color: status.kind === "tooOld" ? KelmarDesign.warn : KelmarDesign.muted
            }
        }
        Column {
            Layout.fillWidth: true
            spacing: 3
            Text {
                width: parent.width
                text: KelmarStyle.heading(status.info.title)
                textFormat: Text.PlainText
                color: status.kind === "installing" ? KelmarDesign.accentInk
                     : status.kind === "tooOld" ? KelmarDesign.warnInk : KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(13)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                wrapMode: Text.WordWrap
            }
            Text {
                width: parent.width
                text: status.info.detail
                textFormat: Text.PlainText
                color: status.kind === "installing" ? KelmarDesign.accentInk
                     : status.kind === "tooOld" ? KelmarDesign.warnInk : KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12)
                lineHeight: 1.15
                wrapMode: Text.WordWrap
            }
        }
    }
}
