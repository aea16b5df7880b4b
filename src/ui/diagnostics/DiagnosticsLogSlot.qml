import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The "Recent runs" box: the recent Wine calls under day headings, each expandable to
// its last log lines, a bar with the count and the copy and reveal buttons, and a
// footer. Draws `slot` (the model's view.slot); expansion is kept by the model.
Item {
    id: box

    property DiagnosticsScreenModel model: DiagnosticsScreenModel {}
    readonly property var slot: model.view.slot
    readonly property bool onPaper: !KelmarEnvironment.dark

    readonly property color slotFill: onPaper ? KelmarDesign.paper : KelmarDesign.night
    readonly property color chromeFill: onPaper ? Qt.rgba(KelmarDesign.ink.r, KelmarDesign.ink.g, KelmarDesign.ink.b, 0.035)
                                                : Qt.rgba(1, 1, 1, 0.05)
    readonly property color hairline: onPaper ? Qt.rgba(KelmarDesign.ink.r, KelmarDesign.ink.g, KelmarDesign.ink.b, 0.09)
                                              : KelmarDesign.nightLine
    readonly property color outerBorder: onPaper ? Qt.rgba(KelmarDesign.ink.r, KelmarDesign.ink.g, KelmarDesign.ink.b, 0.10)
                                                 : KelmarDesign.nightEdge
    readonly property color primaryInk: onPaper ? KelmarDesign.ink : KelmarDesign.nightInk
    readonly property color secondaryInk: onPaper ? KelmarDesign.muted : KelmarDesign.nightMuted
    readonly property color faintInk: onPaper ? KelmarDesign.faint : KelmarDesign.nightFaint
    readonly property color lineInk: onPaper ? KelmarDesign.inkSecondary
                                             : Qt.rgba(KelmarDesign.nightInk.r, KelmarDesign.nightInk.g, KelmarDesign.nightInk.b, 0.9)
    readonly property color keyInk: onPaper ? KelmarDesign.accentInk : KelmarDesign.tolmGlow
    readonly property color noticeInk: onPaper ? KelmarDesign.inkSecondary : KelmarDesign.nightInk

    Layout.fillWidth: true
    implicitHeight: 360

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: box.slotFill
    }

    Item {
        anchors.fill: parent
        clip: true

        // The bar.
        Rectangle {
            id: bar
            width: parent.width
            height: 40
            color: box.chromeFill
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: box.hairline }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10
                KelmarIcon { kind: "doc"; size: 14; color: box.secondaryInk }
                Text {
                    text: KelmarStyle.tr("Recent runs")
                    color: box.primaryInk
                    font.pointSize: KelmarStyle.pointSize(12.5)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Rectangle {
                    objectName: "callCount"
                    visible: box.slot.count > 0
                    implicitWidth: countText.implicitWidth + 14
                    implicitHeight: 19
                    radius: 6
                    color: box.onPaper ? KelmarDesign.brandSoft : Qt.rgba(1, 1, 1, 0.10)
                    Text {
                        id: countText
                        anchors.centerIn: parent
                        text: box.slot.count
                        textFormat: Text.PlainText
                        color: box.onPaper ? KelmarDesign.accentInk : KelmarDesign.tolmGlow
                        font.family: "monospace"
                        font.pointSize: KelmarStyle.pointSize(10.5)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                Repeater {
                    model: [{ title: "Copy", icon: "copy", name: "copyLogs" }, { title: "Show in Files", icon: "folder", name: "revealLogs" }]
                    delegate: Rectangle {
                        id: barButton
                        required property var modelData
                        objectName: modelData.name
                        implicitWidth: barLabel.implicitWidth + 20
                        implicitHeight: 24
                        radius: 7
                        color: box.onPaper ? KelmarDesign.surface : Qt.rgba(1, 1, 1, 0.10)
                        Accessible.name: KelmarStyle.tr(modelData.title)
                        function press() {
                            if (modelData.name === "copyLogs") box.model.copyLogLines()
                            else box.model.revealLog("")
                        }
                        KelmarStroke { anchors.fill: parent; cornerRadius: 7; lineWidth: 1; color: box.hairline }
                        Row {
                            id: barLabel
                            anchors.centerIn: parent
                            spacing: 6
                            KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: barButton.modelData.icon; size: 11; color: box.primaryInk }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: KelmarStyle.tr(barButton.modelData.title)
                                textFormat: Text.PlainText
                                color: box.primaryInk
                                font.pointSize: KelmarStyle.pointSize(11.5)
                                font.weight: KelmarStyle.weight(Font.DemiBold)
                            }
                        }
                        KelmarPressable {
                            anchors.fill: parent
                            focusRadius: 7
                            Accessible.name: parent.Accessible.name
                            onActivated: barButton.press()
                        }
                    }
                }
            }
        }

        // The list.
        Flickable {
            id: list
            anchors.top: bar.bottom
            anchors.bottom: footer.top
            width: parent.width
            contentWidth: width
            contentHeight: column.implicitHeight + 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // The box scrolls after the keyboard before the page does, its row clear of
            // the edge fades.
            FocusFollow.margin: 14

            Column {
                id: column
                y: 6
                width: list.width

                Text {
                    objectName: "slotMessage"
                    visible: box.slot.isLoading || box.slot.count === 0
                    x: 16
                    width: parent.width - 32
                    topPadding: 8
                    bottomPadding: 8
                    text: box.slot.isLoading ? KelmarStyle.tr("Reading local logs\u2026") : KelmarStyle.tr("No runs recorded yet.")
                    textFormat: Text.PlainText
                    color: box.secondaryInk
                    font.pointSize: KelmarStyle.pointSize(11.5)
                }

                Repeater {
                    model: box.slot.isLoading ? [] : box.slot.calls
                    delegate: Column {
                        id: call
                        required property var modelData
                        // Whether the row's line lies in the list's sight: the software
                        // renderer draws a vector icon past the list's clip, so a row's
                        // chevron below it showed across the box's foot.
                        readonly property bool inSight: column.y + call.y + call.height > list.contentY
                                                        && column.y + call.y < list.contentY + list.height
                        width: column.width

                        Text {
                            visible: call.modelData.heading !== ""
                            x: 16
                            topPadding: 10
                            bottomPadding: 4
                            text: call.modelData.heading
                            textFormat: Text.PlainText
                            color: box.secondaryInk
                            font.pointSize: KelmarStyle.pointSize(11)
                            font.weight: KelmarStyle.weight(Font.DemiBold)
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Rectangle {
                            objectName: "call-" + call.modelData.id
                            width: parent.width
                            height: 30
                            color: call.modelData.expanded
                                   ? Qt.rgba(KelmarDesign.brand.r, KelmarDesign.brand.g, KelmarDesign.brand.b, box.onPaper ? 0.06 : 0.18)
                                   : rowHover.hovered ? (box.onPaper ? Qt.rgba(KelmarDesign.ink.r, KelmarDesign.ink.g, KelmarDesign.ink.b, 0.03)
                                                                     : Qt.rgba(1, 1, 1, 0.04))
                                                      : "transparent"
                            Accessible.name: call.modelData.name
                            HoverHandler { id: rowHover }
                            KelmarPressable {
                                anchors.fill: parent
                                focusRadius: 0
                                Accessible.name: parent.Accessible.name
                                onActivated: box.model.toggleCall(call.modelData.id)
                            }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 14
                                anchors.rightMargin: 14
                                spacing: 10
                                Item {
                                    Layout.preferredWidth: 14
                                    Layout.preferredHeight: 14
                                    KelmarIcon {
                                        anchors.centerIn: parent
                                        visible: call.inSight
                                        kind: "chevronRight"
                                        size: 9
                                        color: box.faintInk
                                        rotation: call.modelData.expanded ? 90 : 0
                                        Behavior on rotation { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                                    }
                                }
                                Text {
                                    text: call.modelData.time
                                    textFormat: Text.PlainText
                                    color: box.secondaryInk
                                    font.family: "monospace"
                                    font.pointSize: KelmarStyle.pointSize(11)
                                }
                                Text {
                                    Layout.preferredWidth: implicitWidth
                                    Layout.minimumWidth: 0
                                    text: call.modelData.title
                                    textFormat: Text.PlainText
                                    color: box.primaryInk
                                    font.pointSize: KelmarStyle.pointSize(12.5)
                                    font.weight: KelmarStyle.weight(Font.Medium)
                                    elide: Text.ElideMiddle
                                }
                                Text {
                                    visible: call.modelData.command !== ""
                                    Layout.preferredWidth: implicitWidth
                                    Layout.minimumWidth: 0
                                    text: call.modelData.command
                                    textFormat: Text.PlainText
                                    color: box.faintInk
                                    font.family: "monospace"
                                    font.pointSize: KelmarStyle.pointSize(10.5)
                                    elide: Text.ElideMiddle
                                }
                                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                            }
                        }
                        Column {
                            visible: call.modelData.expanded
                            width: parent.width
                            bottomPadding: 6
                            RowLayout {
                                visible: call.modelData.isTruncated
                                x: 14
                                width: parent.width - 28
                                spacing: 12
                                Text {
                                    Layout.fillWidth: true
                                    topPadding: 6
                                    bottomPadding: 6
                                    text: call.modelData.notice
                                    textFormat: Text.PlainText
                                    color: box.noticeInk
                                    font.pointSize: KelmarStyle.pointSize(11)
                                    wrapMode: Text.Wrap
                                }
                                Text {
                                    objectName: "reveal-" + call.modelData.id
                                    text: KelmarStyle.tr("Reveal")
                                    color: box.noticeInk
                                    font.pointSize: KelmarStyle.pointSize(11)
                                    font.underline: true
                                    Accessible.name: text
                                    KelmarPressable {
                                        anchors.fill: parent
                                        focusRadius: 4
                                        Accessible.name: parent.Accessible.name
                                        onActivated: box.model.revealLog(call.modelData.file)
                                    }
                                }
                            }
                            Repeater {
                                model: call.modelData.expanded ? call.modelData.lines : []
                                delegate: Row {
                                    id: line
                                    required property var modelData
                                    topPadding: 1.5
                                    bottomPadding: 1.5
                                    Text {
                                        width: 38
                                        horizontalAlignment: Text.AlignRight
                                        text: line.modelData.number
                                        textFormat: Text.PlainText
                                        color: box.faintInk
                                        font.family: "monospace"
                                        font.pointSize: KelmarStyle.pointSize(10.5)
                                    }
                                    Item { width: 12; height: 1 }
                                    Text {
                                        width: column.width - 38 - 12 - 14 - 8
                                        textFormat: Text.StyledText
                                        text: (line.modelData.key !== ""
                                               ? "<b><font color=\"" + box.keyInk + "\">" + box.escaped(line.modelData.key) + "</font></b>" : "")
                                              + "<font color=\"" + box.lineInk + "\">" + box.escaped(line.modelData.rest) + "</font>"
                                        font.family: "monospace"
                                        font.pointSize: KelmarStyle.pointSize(11.2)
                                        wrapMode: Text.WrapAnywhere
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // The edge fades over the list.
        Rectangle {
            anchors.top: list.top
            width: parent.width
            height: 20
            gradient: Gradient {
                GradientStop { position: 0; color: box.slotFill }
                GradientStop { position: 1; color: KelmarTone.transparentOf(box.slotFill) }
            }
        }
        Rectangle {
            anchors.bottom: list.bottom
            width: parent.width
            height: 20
            gradient: Gradient {
                GradientStop { position: 0; color: KelmarTone.transparentOf(box.slotFill) }
                GradientStop { position: 1; color: box.slotFill }
            }
        }

        Rectangle {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 30
            color: box.chromeFill
            Rectangle { width: parent.width; height: 1; color: box.hairline }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10
                Text {
                    text: KelmarStyle.tr("Showing the most recent runs on this computer.")
                    color: box.secondaryInk
                    font.pointSize: KelmarStyle.pointSize(10.5)
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                Text {
                    text: KelmarStyle.tr("Logs stay on this computer.")
                    color: box.secondaryInk
                    font.pointSize: KelmarStyle.pointSize(10.5)
                }
            }
        }
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 14
        lineWidth: 1
        color: box.outerBorder
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
}
