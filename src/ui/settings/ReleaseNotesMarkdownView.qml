import QtQuick
import Kelmar.UI

// One release's notes: the blocks the notes parser found ({kind, text, items}), each
// block's text already made rich text in C++ of only our own inline tags (the notes come
// from the release feed). A click on a link is handed up; the page opens https ones.
// The blocks show in steps, each of a bounded length of text, the next on "Show more":
// a long release is never laid out at once.
Column {
    id: view

    // {blocks, steps}: the blocks, and how many of them show at first and after each
    // "Show more", ascending (no steps: all at once). One property, so that new notes
    // are shown once.
    property var notes: ({blocks: [], steps: []})
    readonly property var blocks: notes.blocks || []
    readonly property var steps: notes.steps || []
    signal linkActivated(string link)

    // Ours: rich text takes no link colour from the item.
    readonly property string styleSheet: "<style>a { color: " + KelmarDesign.accent + "; }</style>"

    spacing: 10

    component NotesText: Text {
        id: notesText
        property string kind: "paragraph"
        // The block's rich text as the model made it.
        property string rich: ""
        // It holds a run of letters too long for a word: its lines break anywhere.
        property bool breaksAnywhere: false
        text: rich === "" ? "" : view.styleSheet + rich
        textFormat: Text.RichText
        wrapMode: breaksAnywhere ? Text.WrapAnywhere : Text.Wrap
        onLinkActivated: (link) => view.linkActivated(link)
        HoverHandler { cursorShape: notesText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor }
        TextLinkControls { onOpened: link => view.linkActivated(link) }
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

    // The blocks shown so far, one entry per step: {from, to}. Entries are only added,
    // so a "Show more" lays out only the blocks it adds.
    ListModel { id: shownSteps }

    function ends() { return steps && steps.length > 0 ? steps : [blocks ? blocks.length : 0] }
    function showFirst() {
        shownSteps.clear()
        if (blocks && blocks.length > 0) shownSteps.append({from: 0, to: Math.min(ends()[0], blocks.length)})
    }
    function showMore() {
        const count = shownSteps.count
        const all = ends()
        if (count === 0 || count >= all.length) return
        shownSteps.append({from: shownSteps.get(count - 1).to, to: Math.min(all[count], blocks.length)})
    }
    // Where given, what lays out the notes of one view per turn (`enqueue(view)` calls
    // `view.showFirst()` later; `dequeue(view)` takes it back): a page of many releases
    // then answers between them. Else the notes show as soon as they are set.
    property var stage: null
    function requestShow() {
        if (stage) stage.enqueue(view)
        else showFirst()
    }
    onNotesChanged: if (completed) requestShow()
    property bool completed: false
    Component.onCompleted: {
        completed = true
        requestShow()
    }
    Component.onDestruction: if (stage) stage.dequeue(view)

    Repeater {
        model: shownSteps
        delegate: Column {
            id: step
            required property int from
            required property int to
            width: view.width
            spacing: view.spacing

            Repeater {
                model: step.to - step.from
                delegate: Item {
                    id: block

                    required property int index
                    readonly property int place: step.from + index
                    readonly property var modelData: view.blocks[place]

                    readonly property string kind: modelData.kind
                    // Extra space above a heading (none for the first block); a level-3
                    // heading pulls the next block 4 points closer; a list that goes on
                    // the one before keeps its items' spacing.
                    readonly property real above: place === 0 ? 0
                        : (modelData.continued ? 4 - view.spacing
                                               : (kind === "heading2" ? 6 : (kind === "heading3" ? 4 : 0)))
                    readonly property real below: kind === "heading3" ? -4 : 0

                    width: view.width
                    height: above + (kind === "bullets" ? bullets.implicitHeight : line.height) + below

                    NotesText {
                        id: line
                        y: block.above
                        width: block.width
                        visible: block.kind !== "bullets"
                        kind: block.kind
                        breaksAnywhere: block.modelData.breaksAnywhere === true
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
                                    breaksAnywhere: block.modelData.breaksAnywhere === true
                                    rich: modelData
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    KelmarButton {
        id: showMoreButton
        objectName: "releaseNotesShowMore"
        visible: shownSteps.count > 0 && shownSteps.count < view.ends().length
        title: KelmarStyle.tr("Show more")
        variant: "neutral"
        size: "small"
        onAction: {
            const next = showMoreButton.activeFocus ? showMoreButton.nextItemInFocusChain(true) : null
            view.showMore()
            // The last step hides the button: the keyboard goes on to what follows it,
            // or, where nothing does, to the notes' first link.
            if (next && !showMoreButton.visible) {
                if (next !== showMoreButton) next.forceActiveFocus(Qt.TabFocusReason)
                else KelmarFocus.focusFirst(view, false)
            }
        }
    }
}
