import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One release on the Updates page: a 76-point header band (mark, title and standing,
// the date and size, "Update" for the available release), a divider and the notes.
Item {
    id: card

    // {id, title, status, metadataLine, canUpdate, blocks, steps}
    property var release: ({})
    // {blocks, steps}: the notes, which the page's list updates apart from the rest.
    property var notes: ({blocks: release.blocks || [], steps: release.steps || []})
    signal update()
    // A link in the notes was clicked.
    signal linkActivated(string link)
    // What lays out the notes of one card per turn (see ReleaseNotesMarkdownView.stage).
    property var notesStage: null

    readonly property string status: release.status || "previous"
    readonly property bool installed: status === "installed"
    readonly property bool updateAvailable: status === "available"
    readonly property bool history: status === "previous"
    readonly property real cardCornerRadius: 12

    readonly property color iconColor: installed ? KelmarDesign.brand : (history ? KelmarDesign.inkSecondary : KelmarDesign.accent)
    readonly property color borderColor: installed ? KelmarDesign.okBorder
        : (history ? Qt.rgba(KelmarDesign.line.r, KelmarDesign.line.g, KelmarDesign.line.b, KelmarDesign.line.a * 0.75)
                   : KelmarDesign.accentBorder)
    readonly property real borderWidth: installed || updateAvailable ? 0.9 : (history ? 0.5 : 0.7)
    readonly property color shadowColor: installed ? Qt.rgba(KelmarDesign.ok.r, KelmarDesign.ok.g, KelmarDesign.ok.b, 0.06)
        : (history ? Qt.rgba(0, 0, 0, 0.025) : Qt.rgba(KelmarDesign.accent.r, KelmarDesign.accent.g, KelmarDesign.accent.b, 0.08))
    readonly property real shadowRadius: installed || updateAvailable ? 5 : (history ? 1.5 : 4)
    readonly property string pillTitle: installed ? KelmarStyle.tr("Installed")
        : (updateAvailable ? KelmarStyle.tr("Available") : (status === "newer" ? KelmarStyle.tr("Newer") : ""))

    objectName: "releaseCard-" + (release.id || "")
    implicitHeight: layout.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: release.title || ""

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: card.shadowColor
        radius: card.shadowRadius
        offsetX: 0
        offsetY: 1
        cornerRadius: card.cardCornerRadius
    }

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: card.cardCornerRadius
        color: KelmarDesign.surface
        clip: true

        // The header band's own fill. A clip is square, so the band rounds its own top
        // corners with the card's radius; its rounded lower edge reaches below the band,
        // where the body's fill covers it.
        Rectangle {
            width: parent.width
            height: 76 + card.cardCornerRadius
            radius: card.cardCornerRadius
            color: card.installed ? Qt.rgba(KelmarDesign.okSoft.r, KelmarDesign.okSoft.g, KelmarDesign.okSoft.b, KelmarDesign.okSoft.a * 0.62)
                : (card.history ? KelmarDesign.surface : KelmarDesign.surface2)
            gradient: card.updateAvailable ? availableGradient : null
            Gradient {
                id: availableGradient
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: KelmarDesign.accentSoft }
                GradientStop { position: 1; color: KelmarDesign.surface2 }
            }
        }
        Rectangle {
            y: 76
            width: parent.width
            height: card.cardCornerRadius
            color: KelmarDesign.surface
        }
    }

    ColumnLayout {
        id: layout
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 76
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 12

            UpdatesIconTile {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 19
                content: "mark"
                markColor: card.iconColor
                isProminent: !card.history
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignVCenter
                Layout.fillWidth: true
                spacing: 3
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    // A title longer than the band ends in an ellipsis within it, the
                    // standing beside it; the card's name holds it whole. Bound at its
                    // width rounded up: the layout puts its items on whole pixels, and a
                    // bound at the text's own fractional width came out that fraction
                    // short, which cut a title that had room.
                    Text {
                        objectName: "releaseTitle"
                        Layout.fillWidth: true
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: card.release.title || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: card.history ? KelmarDesign.inkSecondary : KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(14)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                    UpdatesStatusPill {
                        objectName: "releasePill"
                        visible: card.pillTitle !== ""
                        title: card.pillTitle
                        kind: card.status
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: card.release.metadataLine || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: card.history ? KelmarDesign.faint : KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(11.5)
                    font.family: "monospace"
                }
            }
            KelmarButton {
                visible: card.updateAvailable
                Layout.alignment: Qt.AlignVCenter
                objectName: "releaseUpdateButton"
                title: KelmarStyle.tr("Update")
                icon: "download"
                variant: "primary"
                size: "large"
                isDisabled: !card.release.canUpdate
                onAction: card.update()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: KelmarDesign.line
            opacity: card.history ? 0.65 : 1
        }

        ReleaseNotesMarkdownView {
            // Its width from the start, before the layout's first pass: its texts are
            // laid out once, at the width they show at, not first at no width.
            width: card.width - 36
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: card.history ? 12 : 15
            Layout.bottomMargin: card.history ? 12 : 15
            opacity: card.history ? 0.88 : 1
            notes: card.notes
            stage: card.notesStage
            onLinkActivated: (link) => card.linkActivated(link)
        }
    }

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: card.cardCornerRadius
        lineWidth: card.borderWidth
        color: card.borderColor
    }
}
