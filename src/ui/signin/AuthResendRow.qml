import QtQuick
import Kelmar.UI

// "Didn't get the email?" and the resend button, which counts down until ready.
Item {
    id: row

    // A model of its own when none is given (the panel then shows the first step).
    property AuthScreenModel model: AuthScreenModel {}
    property bool ready: false
    signal resend()

    implicitWidth: 380
    implicitHeight: question.implicitHeight

    AuthText {
        id: question
        text: KelmarStyle.tr("Didn't get the email?")
        size: 12.5
        color: KelmarDesign.muted
        wrapMode: Text.NoWrap
    }
    AuthText {
        id: button
        objectName: "resendButton"
        anchors.right: parent.right
        text: row.model.resendLabel(row.ready)
        size: 12.5
        font.weight: KelmarStyle.weight(Font.DemiBold)
        color: row.ready ? KelmarDesign.brand : KelmarDesign.faint
        wrapMode: Text.NoWrap
        enabled: row.ready
        KelmarPressable {
            anchors.fill: parent
            isDisabled: !(row.ready)
            cursorShape: Qt.PointingHandCursor
            focusRadius: 4
            Accessible.name: parent.text
            onActivated: if (row.ready) row.resend()
        }
    }
}
