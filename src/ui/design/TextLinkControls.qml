import QtQuick
import Kelmar.UI

// The links of a rich text as controls of their own, laid over their words: Tab
// reaches each in reading order, Space or Return opens it (`opened`), and its focus
// ring goes round each line its words take. Place it as a child of a Text in
// Text.RichText.
Item {
    id: links

    // The text whose links these are (its parent by default).
    property Item target: parent
    // The text lies on a night surface: the links' rings take the night's colour.
    property bool onNightSurface: false
    // Where each link's words lie, one box per line they take: {index, link, x, y, width,
    // height}, `index` the link's place in `found`.
    property var boxes: []
    // The links in reading order: {link, name}. Anchors of one address with only tags
    // between them ("<a href=x>the </a><b><a href=x>full</a></b>") are one link, as the
    // text's layout reads them (TextLinkLayout).
    readonly property var found: {
        const result = []
        const source = links.target ? links.target.text : ""
        if (typeof source !== "string" || source.indexOf("<a") < 0) return result
        const pattern = /<a\s+href="([^"]*)"[^>]*>([\s\S]*?)<\/a>/g
        const onlyTags = /^(?:<[^>]*>)*$/
        const plain = s => s.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                            .replace(/&quot;/g, "\"").replace(/&#39;/g, "'").replace(/&amp;/g, "&")
        let match
        let end = -1
        while ((match = pattern.exec(source)) !== null) {
            const link = plain(match[1])
            const last = result.length > 0 ? result[result.length - 1] : null
            if (last && last.link === link && onlyTags.test(source.slice(end, match.index)))
                last.name += plain(match[2])
            else
                result.push({link: link, name: plain(match[2])})
            end = pattern.lastIndex
        }
        return result
    }
    // What the boxes were read from: the text's layout as its size and text stood.
    property string measuredFor: ""

    signal opened(string link)

    anchors.fill: parent

    // The boxes come from the text's own layout, once per change of it, and only for a
    // text that has links. Called on a later turn, so the text has laid itself out.
    function measure() {
        const t = links.target
        if (!t || found.length === 0) {
            if (boxes.length > 0) boxes = []
            measuredFor = ""
            return
        }
        const key = [t.width, t.height, t.contentWidth, t.contentHeight, t.horizontalAlignment, t.verticalAlignment,
                     t.text.length].join(" ")
        if (key === measuredFor) return
        measuredFor = key
        boxes = TextLinkLayout.boxes(t)
    }
    function remeasure() {
        measuredFor = ""
        Qt.callLater(links.measure)
    }

    Connections {
        target: links.target
        ignoreUnknownSignals: true
        function onWidthChanged() { Qt.callLater(links.measure) }
        function onHeightChanged() { Qt.callLater(links.measure) }
        function onContentWidthChanged() { Qt.callLater(links.measure) }
        function onContentHeightChanged() { Qt.callLater(links.measure) }
        function onHorizontalAlignmentChanged() { Qt.callLater(links.measure) }
        function onVerticalAlignmentChanged() { Qt.callLater(links.measure) }
        function onFontChanged() { links.remeasure() }
        function onTextChanged() { links.remeasure() }
    }
    Component.onCompleted: Qt.callLater(measure)

    Repeater {
        model: links.found
        delegate: KelmarPressable {
            id: link
            required property var modelData
            required property int index
            readonly property var boxes: links.boxes.filter(box => box.index === link.index && box.link === modelData.link)
            objectName: "textLink"
            x: boxes.length > 0 ? boxes[0].x : 0
            y: boxes.length > 0 ? boxes[0].y : 0
            width: boxes.length > 0 ? boxes[0].width : 0
            height: boxes.length > 0 ? boxes[0].height : 0
            focusRadius: 3
            onNightSurface: links.onNightSurface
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
                    onNight: links.onNightSurface
                    shown: link.visualFocus
                }
            }
        }
    }
}
