import QtQuick
import Kelmar.UI

// The notice line under a form: 11.5 medium in warnInk, 10 above.
Item {
    property string message: ""

    implicitWidth: 380
    implicitHeight: notice.implicitHeight + 10

    AuthText {
        id: notice
        objectName: "notice"
        y: 10
        width: parent.width
        text: KelmarStyle.tr(parent.message)
        size: 11.5
        lineSpacing: 3
        font.weight: KelmarStyle.weight(Font.Medium)
        color: KelmarDesign.warnInk
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
