import QtQuick
import Kelmar.UI

// A borderless single-line field without background or focus ring, 13.5 points, in the
// light ink colour whatever the appearance. `secure` hides the characters. Return does
// nothing here: the forms submit only through their primary button. The autofill
// content type the design defers until editing has no counterpart on this desktop, so
// `contentType` is kept but changes nothing. A plain TextInput rather than a Controls
// TextField: a TextField with password echo reaches the AT-SPI bridge without its
// accessible name, a TextInput keeps it.
TextInput {
    id: field

    property string placeholderKey: ""
    property bool secure: false
    property string contentType: ""
    // The focus-dismissal filter lets clicks inside credential fields through.
    readonly property bool authCredentialField: true
    readonly property string placeholderText: KelmarStyle.tr(placeholderKey)

    activeFocusOnTab: true
    clip: true
    echoMode: secure ? TextInput.Password : TextInput.Normal
    color: Qt.rgba(0.069, 0.1079, 0.1485, 1)
    font.pointSize: KelmarStyle.pointSize(13.5)
    padding: 0
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Text {
        anchors.fill: parent
        visible: field.length === 0 && field.preeditText === ""
        text: field.placeholderText
        textFormat: Text.PlainText
        color: KelmarDesign.faint
        font: field.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
