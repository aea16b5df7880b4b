import QtQuick
import Kelmar.UI

// One password input: the lock, the field (plain while revealed), and on the first
// input of a form the reveal button, which reveals both fields of the form.
AuthInput {
    id: input

    property string placeholderKey: ""
    property string label: ""
    property string value: ""
    property bool showsPassword: false
    property bool showEye: false
    signal edited(string text)
    signal toggleReveal()

    icon: "lock"

    // The platform field's kind is fixed when it is made, so revealing makes a new one
    // from the bound text.
    Loader {
        width: parent.width - 25 - (input.showEye ? eye.width + 9 : 0)
        height: parent.height
        sourceComponent: input.showsPassword ? plain : secure
    }
    KelmarPressable {
        id: eye
        visible: input.showEye
        width: input.showEye ? 18 : 0
        height: parent.height
        Accessible.name: KelmarStyle.tr(input.showsPassword ? "Hide password" : "Show password")
        AuthSymbol {
            anchors.centerIn: parent
            systemImage: input.showsPassword ? "eye.slash" : "eye"
            size: 14
            color: KelmarDesign.faint
        }
        focusRadius: 4
        cursorShape: Qt.PointingHandCursor
        onActivated: input.toggleReveal()
    }
    Component {
        id: secure
        AuthCredentialTextField {
            objectName: input.objectName + "Field"
            placeholderKey: input.placeholderKey
            secure: true
            contentType: "password"
            text: input.value
            onTextEdited: input.edited(text)
            Accessible.name: KelmarStyle.tr(input.label)
        }
    }
    Component {
        id: plain
        AuthCredentialTextField {
            objectName: input.objectName + "Field"
            placeholderKey: input.placeholderKey
            secure: false
            contentType: "password"
            text: input.value
            onTextEdited: input.edited(text)
            Accessible.name: KelmarStyle.tr(input.label)
        }
    }
}
