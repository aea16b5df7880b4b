import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// A borderless single-line field without background or focus ring, 13.5 points, in the
// light ink colour whatever the appearance. `secure` hides the characters. Return does
// nothing here: the forms submit only through their primary button. The autofill
// content type the design defers until editing has no counterpart on this desktop, so
// `contentType` is kept but changes nothing.
TextField {
    id: field

    property string placeholderKey: ""
    property bool secure: false
    property string contentType: ""
    // The focus-dismissal filter lets clicks inside credential fields through.
    readonly property bool authCredentialField: true

    placeholderText: KelmarStyle.tr(placeholderKey)
    placeholderTextColor: KelmarDesign.faint
    echoMode: secure ? TextInput.Password : TextInput.Normal
    color: Qt.rgba(0.069, 0.1079, 0.1485, 1)
    font.pointSize: KelmarStyle.pointSize(13.5)
    background: null
    padding: 0
    leftPadding: 0
    rightPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    Accessible.name: KelmarStyle.tr(placeholderKey)
}
