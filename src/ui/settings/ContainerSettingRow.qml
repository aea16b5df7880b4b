import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// A row of the display section: title, detail, an optional note, and its switch. The
// switch shows the stored value; a flip only asks (`flipped`), it never sets it.
Item {
    id: row

    property string title: ""
    property string detail: ""
    property string note: ""
    property bool noteIsWarning: false
    property bool dimmed: false
    property bool isOn: false
    property bool disabled: false

    signal flipped(bool on)

    Layout.fillWidth: true
    implicitHeight: line.implicitHeight + 24

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                Layout.fillWidth: true
                text: KelmarStyle.tr(row.title)
                textFormat: Text.PlainText
                color: row.dimmed ? KelmarDesign.muted : KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(13)
                font.weight: KelmarStyle.weight(Font.Medium)
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: KelmarStyle.tr(row.detail)
                textFormat: Text.PlainText
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12)
                wrapMode: Text.Wrap
            }
            RowLayout {
                objectName: "note"
                visible: row.note !== ""
                Layout.fillWidth: true
                Layout.topMargin: 3
                spacing: 6
                KelmarIcon {
                    Layout.alignment: Qt.AlignTop
                    kind: KelmarStyle.symbol(row.noteIsWarning ? "exclamationmark.circle" : "info.circle")
                    size: 12
                    color: row.noteIsWarning ? KelmarDesign.warn : KelmarDesign.muted
                    Accessible.ignored: true
                }
                Text {
                    Layout.fillWidth: true
                    text: KelmarStyle.tr(row.note)
                    textFormat: Text.PlainText
                    color: row.noteIsWarning ? KelmarDesign.warnInk : KelmarDesign.inkSecondary
                    font.pointSize: KelmarStyle.pointSize(12)
                    wrapMode: Text.Wrap
                }
            }
        }
        KelmarToggle {
            id: toggle
            objectName: "toggle"
            title: KelmarStyle.tr(row.title)
            isOn: row.isOn
            enabled: !row.disabled
            onToggled: {
                const wanted = checked
                // The switch keeps showing the stored value until the gateway writes it.
                checked = Qt.binding(() => row.isOn)
                row.flipped(wanted)
            }
        }
    }
}
