import QtQuick
import Kelmar.UI

// A tinted label for a keyword of the Home screen's guide: up to two lines within the
// offered width, never lower than `minHeight` (0 for no minimum).
Rectangle {
    id: pill

    property string text: ""
    property real minHeight: 0

    implicitWidth: label.implicitWidth + 16
    implicitHeight: Math.max(label.implicitHeight + 8, minHeight)
    radius: 6
    color: KelmarDesign.accentSoft

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, pill.width - 16)
        text: KelmarStyle.tr(pill.text)
        textFormat: Text.PlainText
        color: KelmarDesign.accentInk
        font.pointSize: KelmarStyle.pointSize(11.2)
        font.weight: KelmarStyle.weight(Font.DemiBold)
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: pill.radius
        lineWidth: 0.5
        color: KelmarDesign.accentBorder
    }
}
