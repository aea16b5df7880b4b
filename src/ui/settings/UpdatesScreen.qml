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

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        FadeInOnAppear {
            width: scroller.width
            height: column.implicitHeight + 56

            ColumnLayout {
                id: column
                x: Math.max(28, (scroller.width - width) / 2)
                y: 28
                width: Math.min(760, scroller.width - 56)
                spacing: 22

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: KelmarStyle.tr("Updates")
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(22)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                    }
                    Text {
                        Layout.fillWidth: true
                        text: KelmarStyle.tr("Kelmar checks for updates automatically. Recent release notes appear here.")
                        wrapMode: Text.Wrap
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                    }
                }

                readonly property string display: page.model ? page.model.displayState : "empty"

                UpdatesMessageCard {
                    Layout.fillWidth: true
                    visible: column.display !== "timeline"
                    title: column.display === "failed" ? KelmarStyle.tr("Could not load updates")
                         : column.display === "loading" ? KelmarStyle.tr("Checking for updates")
                         : KelmarStyle.tr("No release notes yet")
                    message: column.display === "failed" ? (page.model ? page.model.errorMessage : "")
                           : column.display === "loading" ? KelmarStyle.tr("Kelmar is loading the latest release notes.")
                           : KelmarStyle.tr("Release notes will appear here after the first published app release.")
                    isLoading: column.display === "loading" || (column.display === "failed" && page.model && page.model.isLoading)
                    retryable: column.display === "failed"
                    onRetry: page.model.retry()
                }

                Repeater {
                    model: column.display === "timeline" && page.model ? page.model.cards : []
                    delegate: ReleaseCard {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        release: modelData
                        onUpdate: page.model.update(index)
                    }
                }

                Text {
                    Layout.fillWidth: true
                    visible: column.display === "timeline"
                    text: KelmarStyle.tr("Kelmar shows up to 10 recent updates.")
                    horizontalAlignment: Text.AlignHCenter
                    color: KelmarDesign.faint
                    font.pointSize: KelmarStyle.pointSize(11.5)
                }
            }
        }
    }
}
