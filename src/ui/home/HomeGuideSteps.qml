import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmar.UI

// The numbered guide for fetching Apple's graphics toolkit: one row per step with its
// badge and connector, explanation, accessory and help link, or only the titles with
// checks once `completed`. Steps come from HomeScreenModel.guideSteps().
Column {
    id: guide

    property var steps: []
    property bool completed: false
    property HomeScreenModel model

    topPadding: 2
    spacing: 0

    Repeater {
        model: guide.steps
        Item {
            id: row
            required property var modelData
            required property int index
            readonly property bool isLast: index + 1 === guide.steps.length
            readonly property var step: modelData
            width: guide.width
            implicitHeight: content.implicitHeight

            Accessible.role: Accessible.StaticText
            Accessible.name: content.accessibleText
            Accessible.description: guide.completed ? KelmarStyle.tr("Done") : ""

            // The rail: badge and connector.
            Item {
                id: rail
                width: 26
                height: parent.height
                Accessible.ignored: true
                Rectangle {
                    width: 26
                    height: 26
                    radius: 13
                    color: guide.completed ? KelmarDesign.okSoft : KelmarDesign.accentSoft
                    KelmarStroke {
                        visible: !guide.completed
                        anchors.fill: parent
                        cornerRadius: 13
                        lineWidth: 0.5
                        color: KelmarTone.of({member: "accentBorder", opacity: 0.7})
                    }
                    Text {
                        visible: !guide.completed
                        anchors.centerIn: parent
                        text: row.step.badge
                        textFormat: Text.PlainText
                        color: KelmarDesign.brand
                        font.family: "monospace"
                        font.pointSize: KelmarStyle.pointSize(10.5)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                    KelmarIcon {
                        visible: guide.completed
                        anchors.centerIn: parent
                        kind: "check"
                        size: 12
                        color: KelmarDesign.ok
                    }
                }
                Rectangle {
                    visible: !row.isLast
                    x: 12.5
                    y: 26 + 4
                    width: 1
                    height: Math.max(0, rail.height - 26 - 8)
                    color: KelmarDesign.line
                }
            }

            Column {
                id: content
                readonly property string accessibleText: title.text + (guide.completed ? "" : ". " + detail.text)
                x: 26 + 14
                width: row.width - x
                spacing: 5
                bottomPadding: row.isLast ? 0 : (guide.completed ? 8 : 16)
                Text {
                    id: title
                    topPadding: 5
                    width: parent.width
                    text: KelmarStyle.heading(row.step.title)
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(13)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    wrapMode: Text.WordWrap
                }
                Text {
                    id: detail
                    visible: !guide.completed
                    width: parent.width
                    text: row.step.detail
                    textFormat: Text.PlainText
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(12)
                    lineHeight: 1.2
                    wrapMode: Text.WordWrap
                }
                // Accessory, then the help link beside it when both fit, else under it.
                Flow {
                    visible: !guide.completed
                    width: parent.width
                    topPadding: 4
                    spacing: 16
                    KelmarButton {
                        visible: row.step.accessory === "applePage"
                        title: "Open Apple page"
                        icon: "external"
                        variant: "primary"
                        size: "regular"
                        onAction: if (guide.model) guide.model.openGPTKDownload()
                    }
                    Column {
                        visible: row.step.accessory === "downloadName"
                        width: parent.width
                        spacing: 8
                        Flow {
                            width: parent.width
                            spacing: 8
                            GuideKeywordPill {
                                text: row.step.nameShown !== undefined ? row.step.nameShown : ""
                            }
                            CopyNameButton {
                                objectName: "copyNameButton"
                                text: row.step.name !== undefined ? row.step.name : ""
                            }
                        }
                        Text {
                            width: parent.width
                            text: row.step.hint !== undefined ? row.step.hint : ""
                            textFormat: Text.PlainText
                            color: KelmarDesign.muted
                            font.pointSize: KelmarStyle.pointSize(12)
                            wrapMode: Text.WordWrap
                        }
                    }
                    Text {
                        visible: row.step.accessory === "downloadsFolder"
                        text: KelmarStyle.tr("Open Downloads Folder")
                        color: KelmarDesign.brand
                        font.pointSize: KelmarStyle.pointSize(12)
                        font.weight: KelmarStyle.weight(Font.Medium)
                        KelmarPressable {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.Link
                            focusRadius: 4
                            Accessible.name: parent.text
                            onActivated: if (guide.model) guide.model.openDownloadsFolder()
                        }
                    }
                    Text {
                        id: helpLink
                        visible: row.step.help !== undefined
                        text: row.step.help !== undefined ? row.step.help.question : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.brand
                        font.pointSize: KelmarStyle.pointSize(12)
                        font.weight: KelmarStyle.weight(Font.Medium)
                        KelmarPressable {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.Link
                            focusRadius: 4
                            Accessible.name: parent.text
                            onActivated: popover.open()
                        }
                        Popup {
                            id: popover
                            objectName: "helpPopover"
                            y: helpLink.height + 6
                            width: 300
                            padding: 16
                            background: Rectangle {
                                radius: 10
                                color: KelmarDesign.surface
                                border.color: KelmarDesign.line
                                border.width: 0.5
                            }
                            contentItem: Column {
                                spacing: 8
                                Text {
                                    width: 268
                                    text: KelmarStyle.heading(row.step.help !== undefined ? row.step.help.title : "")
                                    textFormat: Text.PlainText
                                    color: KelmarDesign.ink
                                    font.pointSize: KelmarStyle.pointSize(13)
                                    font.weight: KelmarStyle.weight(Font.DemiBold)
                                    wrapMode: Text.WordWrap
                                }
                                Text {
                                    width: 268
                                    text: row.step.help !== undefined ? row.step.help.message : ""
                                    textFormat: Text.PlainText
                                    color: KelmarDesign.muted
                                    font.pointSize: KelmarStyle.pointSize(12)
                                    lineHeight: 1.2
                                    wrapMode: Text.WordWrap
                                }
                                Item { width: 1; height: 6 }
                                KelmarButton {
                                    title: row.step.help !== undefined ? row.step.help.actionTitle : ""
                                    icon: "external"
                                    variant: "primary"
                                    size: "small"
                                    onAction: if (guide.model) guide.model.openLink(row.step.help.actionURL)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
