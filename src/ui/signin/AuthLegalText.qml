import QtQuick
import Kelmar.UI

// A legal sentence in 11.5 faint with its "kelmar-legal" links resolved to the legal
// site's pages; activating one opens it in the browser, by pointer or by keys.
AuthText {
    property string key: ""

    text: KelmarSignIn.legalText(key, KelmarDesign.muted)
    textFormat: Text.RichText
    size: 11.5
    lineSpacing: 3
    color: KelmarDesign.faint
    onLinkActivated: link => KelmarSignIn.openLegalPage(link)
    Accessible.role: Accessible.StaticText
    Accessible.name: KelmarSignIn.legalName(key)

    HoverHandler {
        cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TextLinkControls {
        onOpened: link => KelmarSignIn.openLegalPage(link)
    }
}
