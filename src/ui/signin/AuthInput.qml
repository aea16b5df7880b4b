import QtQuick
import Kelmar.UI

// The frame of every sign-in input: the symbol in a 16-point slot, then the content,
// on a 42-point rounded surface whose hairline turns danger while `isError`.
Item {
    id: input

    property string icon: "envelope"
    property bool isError: false
    default property alias content: row.data

    implicitHeight: 42
    implicitWidth: 380

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: KelmarDesign.surface
    }
    KelmarStroke {
        objectName: "inputBorder"
        anchors.fill: parent
        cornerRadius: 9
        lineWidth: 0.5
        color: input.isError ? KelmarDesign.danger : KelmarDesign.lineStrong
    }
    Row {
        id: row
        x: 12
        width: input.width - 24
        height: input.height
        spacing: 9

        Item {
            width: 16
            height: parent.height
            AuthSymbol {
                anchors.centerIn: parent
                systemImage: input.icon
                size: 13
                color: KelmarDesign.muted
            }
        }
    }
}
