import QtQuick
import Kelmar.UI

// "Not seeing it?" with the sender of account mails, on a surface2 box.
Item {
    id: box

    implicitWidth: 380
    implicitHeight: message.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: KelmarDesign.surface2
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 10
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    AuthText {
        id: message
        x: 14
        y: 12
        width: box.width - 28
        readonly property string sender: KelmarSignIn.authEmailFrom()
        text: KelmarSignIn.highlighted(
            KelmarSignIn.format("Not seeing it? Check your spam folder. Add %@ to your contacts so future mail comes through.",
                                [sender]),
            [{needle: KelmarStyle.tr("Not seeing it?"), color: KelmarDesign.inkSecondary, bold: true},
             {needle: sender, color: KelmarDesign.inkSecondary, mono: true}])
        textFormat: Text.RichText
        size: 12.5
        lineSpacing: 3
        color: KelmarDesign.muted
    }
}
