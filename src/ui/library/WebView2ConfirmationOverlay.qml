import QtQuick
import Kelmar.UI

// The WebView2 confirmation over the whole main window: the advisory card of the
// install offer on a dimmed backdrop. Drawn only while `card` has content (the game's
// transaction asks and its offer was looked up); its owner closes it otherwise.
Item {
    id: overlay

    // The card's content (CompatibilityAdvisoryRules), empty while nothing is drawn.
    property var card: ({})
    signal confirmed()
    signal cancelled()

    readonly property bool drawn: card !== undefined && card.title !== undefined && card.title !== ""

    objectName: "webView2ConfirmationOverlay"

    Loader {
        anchors.fill: parent
        active: overlay.drawn
        sourceComponent: ModalSheetBackdrop {
            objectName: "webView2ConfirmationBackdrop"
            focus: true
            Accessible.role: Accessible.Dialog
            Accessible.name: overlay.card.title || ""
            Keys.onEscapePressed: overlay.cancelled()
            Component.onCompleted: forceActiveFocus()
            onBackgroundTapped: overlay.cancelled()

            CompatibilityAdvisoryCard {
                objectName: "webView2ConfirmationCard"
                content: overlay.card
                showsOpenGame: true
                onOpenGameRequested: overlay.confirmed()
                onConfirmed: overlay.cancelled()
            }
        }
    }
}
