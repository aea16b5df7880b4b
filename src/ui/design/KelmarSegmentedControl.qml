import QtQuick
import Kelmar.UI

// A row of text segments in a rounded track; a click on one writes its id to
// `selection`. Options are {id, title, count}, count optional.
Item {
    id: control

    property var selection
    property var options: []
    property bool selectedProminent: false
    property real horizontalPadding: 10
    property real fontSize: 12
    // A localisation key for the whole control, or "" for none.
    property string accessibilityLabel: ""

    implicitHeight: 28
    implicitWidth: segments.implicitWidth + 4

    Accessible.role: accessibilityLabel !== "" ? Accessible.Grouping : Accessible.NoRole
    Accessible.name: accessibilityLabel !== "" ? KelmarStyle.tr(accessibilityLabel) : ""

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: KelmarDesign.surface3
    }

    Row {
        id: segments
        x: 2
        y: 2
        spacing: 0

        Repeater {
            model: control.options

            KelmarPressable {
                id: segment

                required property var modelData
                readonly property bool isSelected: modelData.id === control.selection
                readonly property var tones: KelmarStyle.segmentColors(isSelected, control.selectedProminent)
                readonly property color content: KelmarTone.of(tones.content)

                width: caption.implicitWidth + 2 * control.horizontalPadding
                height: KelmarStyle.segmentHeight(control.height)

                Accessible.name: captionText.text
                Accessible.selected: isSelected

                KelmarShadow {
                    anchors.fill: parent
                    anchors.margins: -spread
                    color: KelmarTone.of(segment.tones.shadow.color)
                    radius: segment.tones.shadow.radius
                    offsetX: segment.tones.shadow.x
                    offsetY: segment.tones.shadow.y
                    cornerRadius: 5
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: KelmarTone.of(segment.tones.fill)
                }
                Row {
                    id: caption
                    anchors.centerIn: parent
                    spacing: 4
                    Text {
                        id: captionText
                        text: KelmarStyle.tr(segment.modelData.title)
                        textFormat: Text.PlainText
                        color: segment.content
                        font.pointSize: KelmarStyle.pointSize(control.fontSize)
                        font.weight: KelmarStyle.weight(Font.Medium)
                    }
                    Text {
                        visible: segment.modelData.count !== undefined && segment.modelData.count !== null
                        text: visible ? String(segment.modelData.count) : ""
                        textFormat: Text.PlainText
                        color: segment.content
                        opacity: 0.55
                        font.pointSize: KelmarStyle.pointSize(control.fontSize)
                        font.weight: Font.Normal
                    }
                }
                focusRadius: 5
                onActivated: control.selection = segment.modelData.id
            }
        }
    }

    // The track's stroke lies over its segments, inside its edge.
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 7
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
