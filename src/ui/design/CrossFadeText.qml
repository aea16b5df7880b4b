import QtQuick
import Kelmar.UI

// A text whose changes cross-fade: the old words fade out over the new ones as they
// fade in. With reduce motion the new text simply replaces the old.
Item {
    id: crossFade

    property string text: ""
    property color color: KelmarDesign.ink
    property font font
    property int wrapMode: Text.WordWrap
    property real lineHeight: 1
    property int duration: 240

    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion

    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    component Layer: Text {
        textFormat: Text.PlainText
        width: crossFade.width
        color: crossFade.color
        font: crossFade.font
        wrapMode: crossFade.wrapMode
        lineHeight: crossFade.lineHeight
        Accessible.ignored: true
    }

    Layer {
        id: previous
        objectName: "previousText"
        opacity: 0
    }
    Layer {
        id: current
        objectName: "currentText"
        text: crossFade.text
    }

    ParallelAnimation {
        id: fade
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: crossFade.duration; easing.type: Easing.InOutQuad }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: crossFade.duration; easing.type: Easing.InOutQuad }
    }

    property string shown: ""
    onTextChanged: {
        const before = shown
        shown = text
        if (reduceMotion || before === "" || !visible) {
            fade.stop()
            previous.opacity = 0
            current.opacity = 1
            return
        }
        previous.text = before
        fade.restart()
    }
    Component.onCompleted: shown = text
}
