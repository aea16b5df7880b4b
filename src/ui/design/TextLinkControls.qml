import QtQuick
import Kelmar.UI

// The links of a rich or styled text as controls of their own, laid over their words:
// Tab reaches each in reading order, Space or Return opens it (`opened`), and its focus
// ring goes round each line its words take. Place it as a child of the text.
Item {
    id: links

    // The text whose links these are (its parent by default).
    property Item target: parent
    // Where each link's words lie, one box per line they take: {link, x, y, width, height}.
    property var boxes: []
    // The links in reading order: {link, name}.
    readonly property var found: {
        const result = []
        const pattern = /<a\s+href="([^"]*)"[^>]*>([\s\S]*?)<\/a>/g
        const plain = s => s.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                            .replace(/&quot;/g, "\"").replace(/&#39;/g, "'").replace(/&amp;/g, "&")
        let match
        const source = links.target ? links.target.text : ""
        while ((match = pattern.exec(source)) !== null) result.push({link: plain(match[1]), name: plain(match[2])})
        return result
    }

    signal opened(string link)

    anchors.fill: parent

    // A text item tells only the link under a point: each line is walked across, twice
    // (a quarter of a line from its top and from its bottom), and the runs of one line
    // make one box. A rich text's lineCount stays 1 however it wraps, so its lines
    // are the font's line height apart.
    function measure() {
        const t = links.target
        if (!t) return
        const result = []
        const lineHeight = t.lineHeightMode === Text.FixedHeight ? t.lineHeight : metrics.height * t.lineHeight
        const lines = t.textFormat === Text.RichText ? Math.max(1, Math.round(t.contentHeight / Math.max(1, lineHeight)))
                                                     : Math.max(1, t.lineCount)
        const step = t.contentHeight / lines / 2
        const top = t.height > t.contentHeight && (t.verticalAlignment & Qt.AlignVCenter) ? (t.height - t.contentHeight) / 2 : 0
        for (let row = 0; row < 2 * lines; ++row) {
            const y = top + row * step + step / 2
            let current = ""
            let start = 0
            for (let x = 0; x <= t.width + 1; x += 1) {
                const here = x <= t.width ? t.linkAt(x, y) : ""
                if (here === current) continue
                if (current !== "") {
                    // The run of the line probed just before (or before a probe that fell
                    // between paragraphs) is the same box, grown.
                    const same = result.find(box => box.link === current && box.x === start && box.width === x - start &&
                                                    box.y + box.height >= y - 1.5 * step)
                    if (same) same.height = y + step / 2 - same.y
                    else result.push({link: current, x: start, y: y - step / 2, width: x - start, height: step})
                }
                current = here
                start = x
            }
        }
        boxes = result
    }
    FontMetrics {
        id: metrics
        font: links.target && links.target.font !== undefined ? links.target.font : Qt.application.font
    }
    Connections {
        target: links.target
        ignoreUnknownSignals: true
        function onWidthChanged() { Qt.callLater(links.measure) }
        function onTextChanged() { Qt.callLater(links.measure) }
        function onLineCountChanged() { Qt.callLater(links.measure) }
        function onContentHeightChanged() { Qt.callLater(links.measure) }
    }
    Component.onCompleted: Qt.callLater(measure)

    Repeater {
        model: links.found
        delegate: KelmarPressable {
            id: link
            required property var modelData
            readonly property var boxes: links.boxes.filter(box => box.link === modelData.link)
            objectName: "textLink"
            x: boxes.length > 0 ? boxes[0].x : 0
            y: boxes.length > 0 ? boxes[0].y : 0
            width: boxes.length > 0 ? boxes[0].width : 0
            height: boxes.length > 0 ? boxes[0].height : 0
            focusRadius: 3
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.Link
            Accessible.name: modelData.name
            onActivated: links.opened(modelData.link)

            // A link that runs on to the next line shows its ring there as well.
            Repeater {
                model: link.boxes.slice(1)
                delegate: FocusRing {
                    required property var modelData
                    anchors.fill: undefined
                    x: modelData.x - link.x - 4
                    y: modelData.y - link.y - 4
                    width: modelData.width + 8
                    height: modelData.height + 8
                    cornerRadius: 7
                    shown: link.activeFocus
                }
            }
        }
    }
}
