import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The failure report review sheet over a FailureReportReviewModel: the header, one of
// four bodies (sending, success, blocked, review), and the footer with its buttons and
// keys. Every decision goes back through the model's signals; the host answers with a
// new upload state, another report or none.
Item {
    id: sheet

    property FailureReportReviewModel model: FailureReportReviewModel {}
    property bool showsBackdrop: true
    // Bounds the review content; taller content scrolls, the scope cards and the
    // footer stay in view.
    property real availableHeight: 720
    readonly property var view: model.view

    anchors.fill: showsBackdrop && parent ? parent : undefined
    implicitWidth: showsBackdrop ? 760 : card.width
    implicitHeight: showsBackdrop ? 760 : card.height
    focus: true
    // Over the window it holds the keyboard: Return, Escape and Tab stay in the sheet.
    KeyboardOverlay.open: showsBackdrop && enabled

    // Gives the keyboard to the button the model names for the sheet's opening (Return's
    // own, so Return does what it would do unfocused); false where it names none.
    function focusOpeningButton() {
        const action = sheet.view.focusAction || ""
        for (let i = 0; action !== "" && i < footerButtons.count; ++i) {
            const slot = footerButtons.itemAt(i)
            if (slot && slot.modelData.action === action && slot.control.visible) {
                slot.control.forceActiveFocus(Qt.TabFocusReason)
                return true
            }
        }
        return false
    }

    Keys.onReturnPressed: (event) => { sheet.model.pressReturn(); event.accepted = true }
    Keys.onEnterPressed: (event) => { sheet.model.pressReturn(); event.accepted = true }
    Keys.onEscapePressed: (event) => { sheet.model.pressEscape(); event.accepted = true }

    Rectangle {
        visible: sheet.showsBackdrop
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.32)
        MouseArea { anchors.fill: parent }
    }

    Item {
        id: card
        objectName: "reportCard"
        anchors.centerIn: sheet.showsBackdrop ? parent : undefined
        width: 600
        height: column.implicitHeight

        KelmarShadow {
            anchors.fill: parent
            anchors.margins: -spread
            color: Qt.rgba(0, 0, 0, 0.18)
            radius: 32
            offsetY: 20
            cornerRadius: 14
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: KelmarDesign.surface
        }
        Item {
            anchors.fill: parent
            clip: true
            ColumnLayout {
                id: column
                width: parent.width
                spacing: 0

                // Header.
                Item {
                    visible: sheet.view.showsHeader === true
                    Layout.fillWidth: true
                    implicitHeight: headerRow.implicitHeight + 40
                    RowLayout {
                        id: headerRow
                        x: 24
                        y: 20
                        width: parent.width - 48
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                            radius: 9
                            color: sheet.view.protected ? KelmarDesign.warnSoft : KelmarDesign.brandSoft
                            KelmarIcon {
                                anchors.centerIn: parent
                                kind: sheet.view.protected ? "warn" : "doc"
                                size: 17
                                color: sheet.view.protected ? KelmarDesign.warn : KelmarDesign.brand
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Text {
                                objectName: "reportTitle"
                                Layout.fillWidth: true
                                text: KelmarStyle.heading(sheet.view.headerTitle || "")
                                textFormat: Text.PlainText
                                color: KelmarDesign.ink
                                font.pointSize: KelmarStyle.pointSize(17)
                                font.weight: KelmarStyle.weight(Font.DemiBold)
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: sheet.view.headerMeta || ""
                                textFormat: Text.PlainText
                                color: KelmarDesign.muted
                                font.pointSize: KelmarStyle.pointSize(12)
                                elide: Text.ElideRight
                            }
                        }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 0.5; color: KelmarDesign.line }
                }

                // Sending.
                ColumnLayout {
                    visible: sheet.view.body === "sending"
                    Layout.preferredWidth: card.width
                    Layout.topMargin: 36
                    Layout.bottomMargin: 36
                    spacing: 12
                    KelmarSpinner { objectName: "sendingSpinner"; Layout.alignment: Qt.AlignHCenter; size: 28; color: KelmarDesign.muted }
                    // The texts wrap within the sheet's margins, so a long translation
                    // neither runs past its edges nor pushes the spinner aside.
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: card.width - 48
                        text: sheet.view.sendingTitle || ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(15)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "sendingCounts"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: card.width - 48
                        text: sheet.view.sendingCounts || ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.muted
                        font.family: "monospace"
                        font.pointSize: KelmarStyle.pointSize(11.5)
                        horizontalAlignment: Text.AlignHCenter
                        lineHeight: 1.2
                        wrapMode: Text.Wrap
                    }
                }

                // Success.
                ColumnLayout {
                    visible: sheet.view.body === "success"
                    Layout.preferredWidth: card.width
                    Layout.topMargin: 40
                    Layout.bottomMargin: 32
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        radius: 28
                        color: KelmarDesign.okSoft
                        KelmarIcon { anchors.centerIn: parent; kind: "check"; size: 28; color: KelmarDesign.ok }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: KelmarStyle.tr("Support report sent. Thank you.")
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(17)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 430
                        text: sheet.view.successDetail || ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                        horizontalAlignment: Text.AlignHCenter
                        lineHeight: 1.2
                        wrapMode: Text.Wrap
                    }
                }

                // Blocked.
                Text {
                    visible: sheet.view.body === "blocked"
                    Layout.fillWidth: true
                    Layout.margins: 24
                    text: sheet.view.whatHappened || ""
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(13)
                    lineHeight: 1.2
                    wrapMode: Text.Wrap
                }

                // Review.
                ColumnLayout {
                    visible: sheet.view.body === "review"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.topMargin: 18
                    Layout.bottomMargin: 18
                    spacing: 14

                    Flickable {
                        id: reviewScroll
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(reviewContent.implicitHeight, Math.max(160, sheet.availableHeight - 420))
                        contentWidth: width
                        contentHeight: reviewContent.implicitHeight
                        interactive: contentHeight > height
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { policy: reviewScroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                        ColumnLayout {
                            id: reviewContent
                            width: reviewScroll.width
                            spacing: 14
                            Text {
                                objectName: "reportSummary"
                                Layout.fillWidth: true
                                text: sheet.view.summary || ""
                                textFormat: Text.PlainText
                                color: KelmarDesign.ink
                                font.pointSize: KelmarStyle.pointSize(13)
                                lineHeight: 1.2
                                wrapMode: Text.Wrap
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                RowLayout {
                                    Layout.fillWidth: true
                                    Text {
                                        text: KelmarStyle.tr("Diagnostic excerpts \u00b7 Redacted")
                                        color: KelmarDesign.inkSecondary
                                        font.pointSize: KelmarStyle.pointSize(12)
                                        font.weight: KelmarStyle.weight(Font.DemiBold)
                                    }
                                    Item { Layout.fillWidth: true }
                                    KelmarPressable {
                                        id: expandControl
                                        objectName: "expandLog"
                                        implicitWidth: expandLabel.implicitWidth
                                        implicitHeight: expandLabel.implicitHeight
                                        Accessible.name: sheet.view.expandedLog ? KelmarStyle.tr("Show less of the diagnostic lines")
                                                                                : KelmarStyle.tr("Show all diagnostic lines")
                                        Row {
                                            id: expandLabel
                                            spacing: 4
                                            // Room for the ring, drawn inside the edge here
                                            // (the control meets the box's right edge).
                                            padding: 4
                                            Text {
                                                text: sheet.view.expandedLog ? KelmarStyle.tr("Show less") : KelmarStyle.tr("Show all")
                                                textFormat: Text.PlainText
                                                color: KelmarDesign.brand
                                                font.pointSize: KelmarStyle.pointSize(12)
                                                font.weight: KelmarStyle.weight(Font.Medium)
                                            }
                                            KelmarIcon {
                                                anchors.verticalCenter: parent.verticalCenter
                                                kind: sheet.view.expandedLog ? "chevronUp" : "chevronDown"
                                                size: 9
                                                color: KelmarDesign.brand
                                            }
                                        }
                                        focusRadius: 4
                                        onActivated: sheet.model.toggleExpandedLog()
                                    }
                                }
                                Item {
                                    Layout.fillWidth: true
                                    implicitHeight: excerptRows.implicitHeight
                                    Rectangle { anchors.fill: parent; radius: 10; color: KelmarDesign.insetSurface }
                                    KelmarStroke { anchors.fill: parent; cornerRadius: 10; lineWidth: 0.5; color: KelmarDesign.line }
                                    Column {
                                        id: excerptRows
                                        width: parent.width
                                        Repeater {
                                            model: sheet.view.groups || []
                                            delegate: Column {
                                                id: group
                                                required property var modelData
                                                required property int index
                                                // The report's own summary, shown when nothing was logged, has no
                                                // time: it takes the time's column and wraps whole.
                                                readonly property bool untimed: !group.modelData.time
                                                width: excerptRows.width
                                                Rectangle { visible: group.index > 0; width: parent.width; height: 0.5; color: KelmarDesign.line }
                                                RowLayout {
                                                    x: 12
                                                    width: parent.width - 24
                                                    height: Math.max(message.implicitHeight, 18) + 12
                                                    spacing: 0
                                                    Text {
                                                        visible: !group.untimed
                                                        Layout.preferredWidth: 84
                                                        Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                                                        topPadding: 6
                                                        text: group.modelData.time
                                                        textFormat: Text.PlainText
                                                        color: KelmarDesign.muted
                                                        font.family: "monospace"
                                                        font.pointSize: KelmarStyle.pointSize(11)
                                                    }
                                                    Item {
                                                        id: message
                                                        Layout.fillWidth: true
                                                        Layout.alignment: Qt.AlignTop
                                                        implicitHeight: sheet.view.expandedLog ? fullMessage.implicitHeight : shortMessage.implicitHeight
                                                        // Collapsed: one line cut at the tail, the whole message as its tooltip.
                                                        Text {
                                                            id: shortMessage
                                                            objectName: "excerptMessage"
                                                            visible: !sheet.view.expandedLog
                                                            width: parent.width
                                                            topPadding: 6
                                                            text: group.modelData.message
                                                            textFormat: Text.PlainText
                                                            color: KelmarDesign.ink
                                                            font.family: "monospace"
                                                            font.pointSize: KelmarStyle.pointSize(11)
                                                            elide: group.untimed ? Text.ElideNone : Text.ElideRight
                                                            wrapMode: group.untimed ? Text.Wrap : Text.NoWrap
                                                            maximumLineCount: group.untimed ? 1000 : 1
                                                            HoverHandler { id: messageHover }
                                                            KelmarToolTip {
                                                                objectName: "excerptToolTip"
                                                                text: group.modelData.message
                                                                visible: shortMessage.visible && messageHover.hovered
                                                            }
                                                        }
                                                        // Expanded: wrapped and selectable.
                                                        TextEdit {
                                                            id: fullMessage
                                                            visible: sheet.view.expandedLog === true
                                                            width: parent.width
                                                            topPadding: 6
                                                            readOnly: true
                                                            selectByMouse: true
                                                            text: group.modelData.message
                                                            textFormat: Text.PlainText
                                                            color: KelmarDesign.ink
                                                            font.family: "monospace"
                                                            font.pointSize: KelmarStyle.pointSize(11)
                                                            wrapMode: TextEdit.WrapAnywhere
                                                        }
                                                    }
                                                    Rectangle {
                                                        visible: group.modelData.count >= 2
                                                        Layout.alignment: Qt.AlignTop
                                                        Layout.topMargin: 5
                                                        Layout.leftMargin: 6
                                                        implicitWidth: badge.implicitWidth + 10
                                                        implicitHeight: badge.implicitHeight + 2
                                                        radius: 4
                                                        color: KelmarDesign.surface3
                                                        Accessible.role: Accessible.StaticText
                                                        Accessible.name: group.modelData.badgeName
                                                        Text {
                                                            id: badge
                                                            anchors.centerIn: parent
                                                            text: group.modelData.badge
                                                            textFormat: Text.PlainText
                                                            color: KelmarDesign.inkSecondary
                                                            font.family: "monospace"
                                                            font.pointSize: KelmarStyle.pointSize(10.5)
                                                        }
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                                Text {
                                    visible: sheet.view.expandedLog === true
                                    Layout.fillWidth: true
                                    text: KelmarStyle.tr("Newest first. Your user name, account names and device identifiers are replaced.")
                                    color: KelmarDesign.muted
                                    font.pointSize: KelmarStyle.pointSize(11)
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }

                    // What a report holds and what it never does.
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Repeater {
                            model: [{ icon: "check", title: "Sent", lines: sheet.view.sent || [], tint: "ok" },
                                    { icon: "x", title: "Not sent", lines: sheet.view.notSent || [], tint: "muted" }]
                            delegate: Item {
                                id: scope
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Layout.alignment: Qt.AlignTop
                                implicitHeight: scopeColumn.implicitHeight + 24
                                Accessible.role: Accessible.StaticText
                                Accessible.name: KelmarStyle.tr(modelData.title) + ": " + modelData.lines.join(", ")
                                Rectangle { anchors.fill: parent; radius: 10; color: KelmarDesign.insetSurface }
                                ColumnLayout {
                                    id: scopeColumn
                                    x: 12
                                    y: 12
                                    width: parent.width - 24
                                    spacing: 6
                                    Row {
                                        spacing: 6
                                        KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: scope.modelData.icon; size: 11; color: KelmarDesign[scope.modelData.tint] }
                                        Text {
                                            text: KelmarStyle.tr(scope.modelData.title)
                                            textFormat: Text.PlainText
                                            color: KelmarDesign.inkSecondary
                                            font.pointSize: KelmarStyle.pointSize(12)
                                            font.weight: KelmarStyle.weight(Font.DemiBold)
                                        }
                                    }
                                    Repeater {
                                        model: scope.modelData.lines
                                        delegate: RowLayout {
                                            required property var modelData
                                            Layout.fillWidth: true
                                            spacing: 6
                                            Text {
                                                Layout.alignment: Qt.AlignTop
                                                text: "\u2022"
                                                color: KelmarDesign.faint
                                                font.pointSize: KelmarStyle.pointSize(12)
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: modelData
                                                textFormat: Text.PlainText
                                                color: KelmarDesign.inkSecondary
                                                font.pointSize: KelmarStyle.pointSize(12)
                                                wrapMode: Text.Wrap
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // The upload's refusal or failure, word for word.
                    Rectangle {
                        objectName: "statusBanner"
                        visible: (sheet.view.statusMessage || "") !== ""
                        Layout.fillWidth: true
                        implicitHeight: bannerRow.implicitHeight + 16
                        radius: 8
                        color: KelmarTone.of(sheet.view.statusSoft)
                        RowLayout {
                            id: bannerRow
                            x: 10
                            y: 8
                            width: parent.width - 20
                            spacing: 8
                            KelmarIcon {
                                Layout.alignment: Qt.AlignTop
                                kind: sheet.view.statusIcon || "x"
                                size: 14
                                color: KelmarTone.of(sheet.view.statusInk)
                            }
                            Text {
                                Layout.fillWidth: true
                                text: sheet.view.statusMessage || ""
                                textFormat: Text.PlainText
                                color: KelmarTone.of(sheet.view.statusInk)
                                font.pointSize: KelmarStyle.pointSize(12)
                                font.weight: KelmarStyle.weight(Font.Medium)
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }

                // Footer.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: footerColumn.implicitHeight + 28
                    color: KelmarDesign.surface2
                    Rectangle { width: parent.width; height: 0.5; color: KelmarDesign.line }
                    ColumnLayout {
                        id: footerColumn
                        x: 24
                        y: 14
                        width: parent.width - 48
                        spacing: 10
                        // A button made checkable here, not Qt's CheckBox: CheckBox makes itself
                        // checkable in its constructor, which with accessibility active attaches
                        // accessibility data that is never freed.
                        AbstractButton {
                            id: optOut
                            objectName: "autoPromptOptOut"
                            visible: sheet.view.showsOptOut === true
                            // As wide as its words, wrapping within the sheet.
                            Layout.maximumWidth: footerColumn.width
                            checkable: true
                            checked: sheet.view.optOutChecked === true
                            focusPolicy: Qt.StrongFocus
                            padding: 0
                            text: KelmarStyle.tr("Don't show this automatically for this game when Steam stops")
                            Accessible.role: Accessible.CheckBox
                            Accessible.name: text
                            onToggled: sheet.model.setAutoPromptMuted(checked)
                            FocusRing { cornerRadius: 4; shown: optOut.visualFocus }
                            contentItem: RowLayout {
                                spacing: 8
                                // Drawn in the design's colours with our vector check.
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    // Level with the first line.
                                    Layout.topMargin: Math.max(0, (optOutMetrics.height - height) / 2)
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    radius: 3
                                    color: optOut.checked ? KelmarDesign.brand : KelmarDesign.surface
                                    border.width: optOut.checked ? 0 : 1
                                    border.color: KelmarDesign.lineStrong
                                    KelmarIcon {
                                        anchors.centerIn: parent
                                        visible: optOut.checked
                                        kind: KelmarStyle.symbol("checkmark")
                                        size: 10
                                        color: KelmarDesign.onFilled
                                    }
                                }
                                FontMetrics { id: optOutMetrics; font: optOutLabel.font }
                                Text {
                                    id: optOutLabel
                                    Layout.fillWidth: true
                                    text: optOut.text
                                    textFormat: Text.PlainText
                                    color: KelmarDesign.inkSecondary
                                    font.pointSize: KelmarStyle.pointSize(12)
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                id: footerButtons
                                model: sheet.view.buttons || []
                                delegate: Item {
                                    id: footerButton
                                    required property var modelData
                                    required property int index
                                    readonly property Item control: button
                                    Layout.fillWidth: modelData.kind === "link" || index === 0
                                    implicitWidth: modelData.kind === "link" ? link.implicitWidth : button.implicitWidth
                                    implicitHeight: button.implicitHeight
                                    Text {
                                        id: link
                                        objectName: "footer-" + footerButton.modelData.action
                                        visible: footerButton.modelData.kind === "link"
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: KelmarStyle.tr(footerButton.modelData.title)
                                        textFormat: Text.PlainText
                                        color: KelmarDesign.brand
                                        font.pointSize: KelmarStyle.pointSize(13)
                                        Accessible.name: text
                                        KelmarPressable {
                                            anchors.fill: parent
                                            Accessible.role: Accessible.Link
                                            focusRadius: 4
                                            Accessible.name: parent.Accessible.name
                                            onActivated: sheet.model.press(footerButton.modelData.action)
                                        }
                                    }
                                    KelmarButton {
                                        id: button
                                        objectName: "footer-" + footerButton.modelData.action
                                        visible: footerButton.modelData.kind !== "link"
                                        anchors.right: parent.right
                                        title: footerButton.modelData.title
                                        variant: footerButton.modelData.kind === "link" ? "ghost" : footerButton.modelData.kind
                                        size: "small"
                                        minWidth: footerButton.modelData.minWidth
                                        isDisabled: !footerButton.modelData.enabled
                                        onAction: sheet.model.press(footerButton.modelData.action)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
