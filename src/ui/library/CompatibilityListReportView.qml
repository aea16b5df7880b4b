import QtQuick
import Kelmar.UI

// Whether a failed run of the game has logs ready to report, a report was uploaded, or
// neither: a pill, the faint "No report" in the list, nothing over a card's artwork.
Item {
    id: view

    property string state: "none"
    property bool compact: false

    readonly property var badge: LibraryComponents.reportBadge(state, compact)

    implicitWidth: badge.kind === "pill" ? pillCaption.implicitWidth + 14 : badge.kind === "text" ? noReport.implicitWidth : 0
    implicitHeight: badge.kind === "pill" ? 20 : badge.kind === "text" ? noReport.implicitHeight : 0
    width: implicitWidth
    height: implicitHeight
    visible: badge.kind !== "nothing"

    Accessible.role: Accessible.StaticText
    Accessible.name: badge.kind === "pill" ? pillCaption.text : badge.kind === "text" ? noReport.text : ""

    Rectangle {
        visible: view.badge.kind === "pill"
        anchors.fill: parent
        radius: height / 2
        color: visible ? view.KelmarDesign[view.badge.background] : "transparent"
        border.width: 0.5
        border.color: visible ? view.KelmarDesign[view.badge.border] : "transparent"
        Text {
            id: pillCaption
            anchors.centerIn: parent
            text: view.badge.kind === "pill" ? KelmarStyle.tr(view.badge.title) : ""
            textFormat: Text.PlainText
            color: view.badge.kind === "pill" ? view.KelmarDesign[view.badge.foreground] : "transparent"
            font.pointSize: KelmarStyle.pointSize(10.8)
            font.weight: KelmarStyle.weight(Font.DemiBold)
        }
    }
    Text {
        id: noReport
        visible: view.badge.kind === "text"
        // Laid out only where it shows: a card shows nothing for no report.
        text: view.badge.kind === "text" ? KelmarStyle.tr("No report") : ""
        textFormat: Text.PlainText
        color: view.KelmarDesign.faint
        font.pointSize: KelmarStyle.pointSize(12)
        maximumLineCount: 1
    }
}
