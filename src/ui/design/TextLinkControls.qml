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
    // are the font's line height apart. The walk probes every `probeStep()` pixels and,
    // where two probes differ, halves the gap down to the first pixel of the new run.
    function measure() {
        const t = links.target
        if (!t) return
        const result = []
        const lineHeight = t.lineHeightMode === Text.FixedHeight ? t.lineHeight : metrics.height * t.lineHeight
        const lines = t.textFormat === Text.RichText ? Math.max(1, Math.round(t.contentHeight / Math.max(1, lineHeight)))
                                                     : Math.max(1, t.lineCount)
        const step = t.contentHeight / lines / 2
        const top = t.height > t.contentHeight && (t.verticalAlignment & Qt.AlignVCenter) ? (t.height - t.contentHeight) / 2 : 0
        const width = t.width
        // Past the text's width nothing is a link; the walk ends on the first pixel
        // beyond it.
        const end = Math.floor(width + 1)
        // The widest stride that still meets every run: no word of a link is narrower than
        // twice it, so neither a link's run nor anything between probes that agree can hide
        // between them. Text that may draw a link smaller than its own font, break a word
        // anywhere, hold a link twice (the gap between its two runs may be narrow) or a link
        // this item does not read, is walked pixel by pixel. A function of the walk's own,
        // not a method of the item: a walk called late, while the item's context is torn
        // down, calls no method of it.
        const probeStep = () => {
            const source = t.text
            if (typeof source !== "string" || t.font === undefined) return 1
            if (t.wrapMode === Text.WrapAnywhere || t.font.letterSpacing < 0 ||
                    /<\s*(small|font|sub|sup|h[1-6]|span|img|div|table|pre|code|tt)\b|style\s*=/i.test(source))
                return 1
            const anchors = source.match(/<\s*a\b/gi)
            if ((anchors ? anchors.length : 0) !== found.length) return 1
            const seen = {}
            let narrowest = Infinity
            for (const link of found) {
                if (seen[link.link]) return 1
                seen[link.link] = true
                const words = link.name.split(/\s+/).filter(word => word !== "")
                if (words.length === 0) return 1
                for (const word of words) narrowest = Math.min(narrowest, metrics.advanceWidth(word))
            }
            return found.length === 0 ? 1 : Math.max(1, Math.floor(narrowest / 2))
        }
        const stride = probeStep()
        for (let row = 0; row < 2 * lines; ++row) {
            const y = top + row * step + step / 2
            let current = ""
            let start = 0
            const probe = x => x <= width ? t.linkAt(x, y) : ""
            const enter = (x, here) => {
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
            // Every pixel in (from, to] where the link changes, in order.
            const changes = (from, before, to, after) => {
                if (to - from === 1) {
                    enter(to, after)
                    return
                }
                const middle = Math.floor((from + to) / 2)
                const here = probe(middle)
                if (here !== before) changes(from, before, middle, here)
                if (here !== after) changes(middle, here, to, after)
            }
            // Left of the first pixel the line counts as no link.
            let from = -1
            let before = ""
            while (from < end) {
                const to = Math.min(from + stride, end)
                const after = to === end ? "" : probe(to)
                if (after !== before) changes(from, before, to, after)
                from = to
                before = after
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
