import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The Updates page: the application's recent releases as a timeline of cards, or one
// message card while there is nothing to list. Its model is the gateway view's.
Rectangle {
    id: page

    // An UpdatesScreenModel.
    property var model: null

    color: KelmarDesign.background
    implicitWidth: 760
    implicitHeight: 680

    Component.onCompleted: if (model) model.appeared()
    Component.onDestruction: if (model) model.disappeared()

    // The cards' notes are laid out one card per turn, in the order the cards were made:
    // a text of thousands of characters and its links takes a good part of a frame, and
    // the list makes every card in sight at once. A card made before the page has its
    // width shows its notes at the width it settles at.
    QtObject {
        id: noteTurns
        property var waiting: []
        function enqueue(view) {
            if (waiting.indexOf(view) < 0) waiting.push(view)
            if (!notesTurn.running) notesTurn.start()
        }
        function dequeue(view) {
            const at = waiting.indexOf(view)
            if (at >= 0) waiting.splice(at, 1)
        }
    }
    Timer {
        id: notesTurn
        interval: 0
        onTriggered: {
            const view = noteTurns.waiting.shift()
            if (view) view.showFirst()
            if (noteTurns.waiting.length > 0) start()
        }
    }

    // The cards are delegates of a list, so a card (and its notes) is laid out only when
    // it comes near the screen.
    FadeInOnAppear {
        anchors.fill: parent

        ListView {
            id: scroller
            objectName: "updatesTimeline"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // The keyboard's place stays in sight with room to spare each way, so the list
            // makes the card Tab and Shift+Tab go to next before the next key.
            FocusFollow.margin: Math.max(64, scroller.height / 2)
            FocusFollow.onScrolled: Qt.callLater(scroller.forceLayout)
            // A card that grows (its "Show more") moves the focus while it stays, in it or
            // below it: the list places the cards anew and follows the focus again,
            // unless the person scrolled away from it.
            function keepFocusInSight() {
                if (!scroller.FocusFollow.keepsFocus()) return
                scroller.forceLayout()
                scroller.FocusFollow.followFocus()
            }

            readonly property string display: page.model ? page.model.displayState : "empty"
            readonly property real columnWidth: Math.min(760, width - 56)
            readonly property real columnX: Math.max(28, (width - columnWidth) / 2)

            spacing: 22
            // Rows that change in place: a card already made stays when another one's
            // notes arrive.
            model: display === "timeline" && page.model ? page.model.cardList : null

            header: Item {
                width: scroller.width
                height: heading.implicitHeight + 28 + 22

                ColumnLayout {
                    id: heading
                    x: scroller.columnX
                    y: 28
                    width: scroller.columnWidth
                    spacing: 22

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: KelmarStyle.tr("Updates")
                            color: KelmarDesign.ink
                            font.pointSize: KelmarStyle.pointSize(22)
                            font.weight: KelmarStyle.weight(Font.DemiBold)
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: KelmarStyle.tr("Kelmar checks for updates automatically. Recent release notes appear here.")
                            wrapMode: Text.Wrap
                            color: KelmarDesign.muted
                            font.pointSize: KelmarStyle.pointSize(13)
                        }
                    }

                    UpdatesMessageCard {
                        readonly property string display: scroller.display
                        Layout.fillWidth: true
                        visible: display !== "timeline"
                        title: display === "failed" ? KelmarStyle.tr("Could not load updates")
                             : display === "loading" ? KelmarStyle.tr("Checking for updates")
                             : KelmarStyle.tr("No release notes yet")
                        message: display === "failed" ? (page.model ? page.model.errorMessage : "")
                               : display === "loading" ? KelmarStyle.tr("Kelmar is loading the latest release notes.")
                               : KelmarStyle.tr("Release notes will appear here after the first published app release.")
                        isLoading: display === "loading" || (display === "failed" && page.model && page.model.isLoading)
                        retryable: display === "failed"
                        onRetry: page.model.retry()
                    }
                }
            }

            delegate: Item {
                id: slot
                required property var release
                required property var notes
                required property int index
                width: scroller.width
                height: card.implicitHeight
                // A card made again after a scroll joins the end of the list's children:
                // it moves to its place among them, so Tab follows the list's order.
                readonly property int tabOrderIndex: index
                onTabOrderIndexChanged: KelmarStyle.placeInTabOrder(slot)
                onParentChanged: KelmarStyle.placeInTabOrder(slot)
                Component.onCompleted: KelmarStyle.placeInTabOrder(slot)
                onHeightChanged: Qt.callLater(scroller.keepFocusInSight)

                ReleaseCard {
                    id: card
                    x: scroller.columnX
                    width: scroller.columnWidth
                    release: slot.release
                    notes: slot.notes
                    notesStage: noteTurns
                    onUpdate: page.model.update(slot.index)
                    onLinkActivated: (link) => page.model.openLink(link)
                }
            }

            footer: Item {
                width: scroller.width
                height: scroller.display === "timeline" ? footerText.implicitHeight + 22 + 28 : 28

                Text {
                    id: footerText
                    x: scroller.columnX
                    y: 22
                    width: scroller.columnWidth
                    visible: scroller.display === "timeline"
                    text: KelmarStyle.tr("Kelmar shows up to 10 recent updates.")
                    horizontalAlignment: Text.AlignHCenter
                    color: KelmarDesign.faint
                    font.pointSize: KelmarStyle.pointSize(11.5)
                }
            }
        }
    }
}
