import QtQuick
import Kelmar.UI

// One release's notes: the blocks the notes parser found ({kind, text, items}), each
// block's text already made rich text in C++ of only our own inline tags (the notes come
// from the release feed). A click on a link is handed up; the page opens https ones.
Column {
    id: notes

    property var blocks: []
    signal linkActivated(string link)

    // Ours: rich text takes no link colour from the item.
    readonly property string styleSheet: "<style>a { color: " + KelmarDesign.accent + "; }</style>"

    spacing: 10

    component NotesText: Text {
        id: notesText
        property string kind: "paragraph"
        // The block's rich text as the model made it.
        property string rich: ""
        text: rich === "" ? "" : notes.styleSheet + rich
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        onLinkActivated: (link) => notes.linkActivated(link)
        HoverHandler { cursorShape: notesText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor }
        TextLinkControls { onOpened: link => notes.linkActivated(link) }
        color: kind === "heading2" ? KelmarDesign.ink : (kind === "heading3" ? KelmarDesign.faint : KelmarDesign.inkSecondary)
        font.pointSize: KelmarStyle.pointSize(kind === "heading3" ? 10.5 : 13)
        font.weight: kind === "paragraph" ? Font.Normal : KelmarStyle.weight(Font.DemiBold)
        font.letterSpacing: kind === "heading3" ? 0.6 : 0
        // Paragraph text has 3 points between its lines.
        // Scaled from the Latin line, so that taller fallback fonts keep their height.
        lineHeightMode: Text.ProportionalHeight
        lineHeight: kind === "paragraph" ? (Math.ceil(metrics.height) + 3) / Math.max(1, metrics.height) : 1
        FontMetrics { id: metrics; font: notesText.font }
    }

    Repeater {
        model: notes.blocks
        delegate: Item {
            id: block

            required property var modelData
            required property int index

            readonly property string kind: modelData.kind
            // Extra space above a heading (none for the first block); a level-3 heading
            // pulls the next block 4 points closer.
            readonly property real above: index === 0 ? 0 : (kind === "heading2" ? 6 : (kind === "heading3" ? 4 : 0))
            readonly property real below: kind === "heading3" ? -4 : 0

            width: notes.width
            height: above + (kind === "bullets" ? bullets.implicitHeight : line.implicitHeight) + below

            NotesText {
                id: line
                y: block.above
                width: block.width
                visible: block.kind !== "bullets"
                kind: block.kind
                rich: block.kind === "bullets" ? "" : block.modelData.text
            }

            Column {
                id: bullets
                y: block.above
                width: block.width
                visible: block.kind === "bullets"
                spacing: 4
                Repeater {
                    model: block.kind === "bullets" ? block.modelData.items : []
                    delegate: Row {
                        required property string modelData
                        spacing: 10
                        Item {
                            width: 4
                            height: 12
                            Rectangle {
                                y: 8
                                width: 4
                                height: 4
                                radius: 2
                                color: KelmarDesign.faint
                            }
                        }
                        NotesText {
                            width: block.width - 14
                            rich: modelData
                        }
                    }
                }
            }
        }
    }
}
