import QtQuick
import Kelmar.UI

// The gate screens' footer: the lead label, a divider and the running system.
Row {
    id: footer

    // A localisation key.
    property string lead: ""
    property bool onPaper: true
    readonly property color textColor: onPaper ? KelmarDesign.muted : KelmarDesign.nightFaint

    spacing: 12

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: KelmarStyle.tr(footer.lead)
        textFormat: Text.PlainText
        color: footer.textColor
        font.family: "monospace"
        font.pointSize: KelmarStyle.pointSize(11.5)
    }

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 1
        height: 11
        color: footer.onPaper ? Qt.alpha(KelmarDesign.ink, 0.18) : KelmarDesign.nightLine
    }

    Text {
        anchors.verticalCenter: parent.verticalCenter
        // Not localised: the system's own name.
        text: KelmarShell.platformLabel()
        textFormat: Text.PlainText
        color: footer.textColor
        font.family: "monospace"
        font.pointSize: KelmarStyle.pointSize(11.5)
    }
}
