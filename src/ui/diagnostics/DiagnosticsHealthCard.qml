import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The Diagnostics page's first card: the verdict with its counts and "Check again", a
// row with a fix button for every check that needs attention, and all checks in three
// columns. Draws the model's `view.header`, `view.attention` and `view.groups`; every
// button calls back into the model.
Item {
    id: card

    property DiagnosticsScreenModel model: DiagnosticsScreenModel {}
    readonly property var view: model.view
    readonly property var header: view.header

    Layout.fillWidth: true
    implicitHeight: stack.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 16
        lineWidth: 0.5
        color: KelmarDesign.line
    }

    ColumnLayout {
        id: stack
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.topMargin: 18
            Layout.bottomMargin: 18
            spacing: 14

            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 20
                color: KelmarTone.of(card.header.soft)
                KelmarSpinner {
                    anchors.centerIn: parent
                    visible: card.header.isChecking
                    size: 16
                    color: KelmarTone.of(card.header.color)
                }
                KelmarIcon {
                    anchors.centerIn: parent
                    visible: !card.header.isChecking
                    kind: card.header.icon || "check"
                    size: 18
                    color: KelmarTone.of(card.header.color)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "healthTitle"
                    text: card.header.title
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(16)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "healthDetail"
                    Layout.fillWidth: true
                    text: card.header.detail
                    textFormat: Text.PlainText
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(12.5)
                    wrapMode: Text.Wrap
                }
            }
            KelmarButton {
                objectName: "checkAgain"
                title: "Check again"
                icon: "refresh"
                variant: "neutral"
                size: "small"
                isDisabled: card.header.checkAgainDisabled
                onAction: card.model.checkAgain()
            }
        }

        ColumnLayout {
            visible: card.view.attention.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            spacing: 8
            Repeater {
                model: card.view.attention
                delegate: Item {
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: row.implicitHeight + 24
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: KelmarTone.of({ member: modelData.color.member, opacity: 0.08 })
                    }
                    KelmarStroke {
                        anchors.fill: parent
                        cornerRadius: 12
                        lineWidth: 0.5
                        color: KelmarTone.of({ member: modelData.color.member, opacity: 0.28 })
                    }
                    RowLayout {
                        id: row
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 14
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Row {
                                spacing: 8
                                Text {
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    color: KelmarDesign.ink
                                    font.pointSize: KelmarStyle.pointSize(13.5)
                                    font.weight: KelmarStyle.weight(Font.DemiBold)
                                }
                                Text {
                                    anchors.baseline: parent.children[0].baseline
                                    text: modelData.label
                                    textFormat: Text.PlainText
                                    color: KelmarTone.of(modelData.color)
                                    font.pointSize: KelmarStyle.pointSize(12)
                                    font.weight: KelmarStyle.weight(Font.Medium)
                                }
                            }
                            Text {
                                visible: modelData.consequence !== ""
                                Layout.fillWidth: true
                                text: modelData.consequence
                                textFormat: Text.PlainText
                                color: KelmarDesign.inkSecondary
                                font.pointSize: KelmarStyle.pointSize(12.5)
                                wrapMode: Text.Wrap
                            }
                        }
                        KelmarButton {
                            objectName: "fix-" + modelData.id
                            title: modelData.fixTitle
                            variant: modelData.fixVariant
                            size: "small"
                            isDisabled: !modelData.fixEnabled
                            onAction: {
                                if (modelData.fix === "openHome") card.model.openHome()
                                else if (modelData.fix === "retryUpdate") card.model.retryUpdate()
                                else card.model.reset()
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            visible: card.view.groups.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: 0.5
            color: KelmarDesign.line
        }
        RowLayout {
            visible: card.view.groups.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 18
            spacing: 24
            Repeater {
                model: card.view.groups
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 10
                    Text {
                        text: modelData.heading
                        textFormat: Text.PlainText
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(12)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Repeater {
                        model: modelData.checks
                        delegate: RowLayout {
                            id: checkRow
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.title + ", " + modelData.label
                            Accessible.description: modelData.help
                            HoverHandler { id: hover }
                            KelmarToolTip {
                                text: checkRow.modelData.help
                                visible: hover.hovered && checkRow.modelData.help !== ""
                            }
                            // The state sits on the title's first line, however many
                            // lines the title takes.
                            FontMetrics {
                                id: titleMetrics
                                font: checkTitle.font
                            }
                            Text {
                                id: checkTitle
                                objectName: "checkTitle"
                                Layout.fillWidth: true
                                // Both texts top-aligned, the smaller one let down to the
                                // other's first baseline (a layout's baseline alignment misses
                                // it when a fallback face sets the line's height).
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: Math.max(0, stateLabel.baselineOffset - baselineOffset)
                                text: checkRow.modelData.title
                                textFormat: Text.PlainText
                                color: KelmarDesign.ink
                                font.pointSize: KelmarStyle.pointSize(13)
                                font.weight: checkRow.modelData.bold ? KelmarStyle.weight(Font.DemiBold) : Font.Normal
                                wrapMode: Text.Wrap
                            }
                            KelmarIcon {
                                visible: checkRow.modelData.hasBehind
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: (titleMetrics.height - 12) / 2
                                kind: "warn"
                                size: 12
                                color: KelmarTone.of(checkRow.modelData.color)
                                Accessible.ignored: true
                            }
                            Rectangle {
                                Layout.preferredWidth: 6
                                Layout.preferredHeight: 6
                                Layout.leftMargin: 6
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: (titleMetrics.height - 6) / 2
                                radius: 3
                                color: KelmarTone.of(checkRow.modelData.color)
                            }
                            Text {
                                id: stateLabel
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: Math.max(0, checkTitle.baselineOffset - baselineOffset)
                                text: checkRow.modelData.label
                                textFormat: Text.PlainText
                                color: KelmarTone.of(checkRow.modelData.labelColor)
                                font.pointSize: KelmarStyle.pointSize(12)
                            }
                        }
                    }
                    Item { Layout.fillHeight: true }
                }
            }
        }
    }
}
