import QtQuick
import Kelmar.UI

// A centred badge (a spinner, or the check mark on ok), the title and the message.
Column {
    id: step

    property string title: ""
    property string message: ""
    property bool isSuccess: false

    width: 380
    topPadding: 10
    bottomPadding: 10

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 56
        height: 56 + 18
        KelmarShadow {
            x: -spread
            y: -spread
            width: 56 + 2 * spread
            height: 56 + 2 * spread
            color: Qt.rgba(0, 0, 0, 0.06)
            radius: 3
            offsetY: 1
            cornerRadius: 28
        }
        Rectangle {
            objectName: "progressBadge"
            width: 56
            height: 56
            radius: 28
            color: step.isSuccess ? KelmarDesign.ok : KelmarDesign.surface
            KelmarSpinner {
                anchors.centerIn: parent
                visible: !step.isSuccess
                size: 20
                color: KelmarDesign.brand
            }
            AuthSymbol {
                anchors.centerIn: parent
                visible: step.isSuccess
                systemImage: "checkmark"
                size: 22
                color: KelmarDesign.onFilled
            }
        }
        KelmarStroke {
            width: 56
            height: 56
            cornerRadius: 28
            lineWidth: 0.5
            color: KelmarDesign.line
        }
    }
    AuthText {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: KelmarStyle.heading(KelmarStyle.tr(step.title))
        size: 22
        tracking: -0.33
        font.weight: KelmarStyle.weight(Font.DemiBold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 6 }
    AuthText {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: KelmarStyle.tr(step.message)
        size: 13.5
        lineSpacing: 3
        color: KelmarDesign.muted
    }
}
