import QtQuick
import Kelmar.UI

// "New to Kelmar?" / "Already have an account?" with the button that flips the form.
Row {
    id: modeSwitch

    property bool isCreateAccount: false
    property bool isHovered: false
    signal switchMode()
    signal hoverChanged(bool hovered)

    spacing: 6

    AuthText {
        anchors.verticalCenter: parent.verticalCenter
        text: KelmarStyle.tr(modeSwitch.isCreateAccount ? "Already have an account?" : "New to Kelmar?")
        size: 12.5
        color: KelmarDesign.muted
        wrapMode: Text.NoWrap
    }
    KelmarPressable {
        objectName: "modeSwitchButton"
        width: buttonLabel.implicitWidth + 28
        height: 32
        Accessible.name: buttonLabel.text
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: modeSwitch.isHovered ? KelmarDesign.hover : "transparent"
        }
        AuthText {
            id: buttonLabel
            anchors.centerIn: parent
            text: KelmarStyle.tr(modeSwitch.isCreateAccount ? "Sign in" : "Create account")
            size: 12.5
            font.weight: KelmarStyle.weight(Font.Medium)
            wrapMode: Text.NoWrap
        }
        focusRadius: 7
        cursorShape: Qt.PointingHandCursor
        onIsHoveredChanged: modeSwitch.hoverChanged(isHovered)
        onActivated: modeSwitch.switchMode()
    }
}
