import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The page of one installed game: the banner fixed on top, then one scrolling list
// whose header holds the status sentence, "How this computer runs it" and the run history's
// heading, and whose rows are the recorded sessions, so only the visible rows exist.
//
// Inputs: `model`, a GameDetailPageModel (its `view` map and `runs` list, and its
// actions), and `highResolutionModel` for the picture mode fact card (may be null).
// Every user action goes to the model, which hands it to the Library's callbacks.
Item {
    id: page

    property var model: null
    property var highResolutionModel: null
    readonly property var view: model ? model.view : ({})

    implicitWidth: 1000
    implicitHeight: 760

    Rectangle {
        anchors.fill: parent
        color: KelmarDesign.background
    }

    CompatibilityDetailBanner {
        id: banner
        objectName: "detailBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        view: page.view.banner !== undefined ? page.view.banner : ({})
        onClose: page.model.close()
        onOpenFolder: page.model.openGameFolder()
        onAction: (kind) => page.model.bannerAction(kind)
        onCancel: page.model.bannerCancel()
    }

    ListView {
        id: list
        objectName: "runHistoryList"
        anchors.top: banner.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.model ? page.model.runs : null
        readonly property real columnWidth: Math.min(880, width - 72)
        readonly property real columnX: (width - columnWidth) / 2
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        // The keyboard's place in the history stays in sight with rows to spare each way,
        // so the list makes the rows Tab and Shift+Tab go to next before the next key.
        FocusFollow.margin: Math.max(64, list.height / 2)
        FocusFollow.onScrolled: Qt.callLater(list.forceLayout)

        component SectionHeader: RowLayout {
            property string tolm: "crown"
            property string title: ""
            default property alias trailing: trailingHolder.data
            spacing: 8
            TolmGlyph { tolm: parent.tolm; size: 12; color: KelmarDesign.brand; lineWidth: 1.8 }
            Text {
                text: KelmarStyle.tr(parent.title).toUpperCase()
                textFormat: Text.PlainText
                color: KelmarDesign.faint
                font.pointSize: KelmarStyle.pointSize(11.5)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                font.letterSpacing: 0.65
                Accessible.role: Accessible.Heading
                Accessible.name: KelmarStyle.tr(parent.title)
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            Row { id: trailingHolder; spacing: 5 }
        }

        header: Item {
            width: list.width
            // 22 above the column, 10 between the run history's heading and its card.
            implicitHeight: headerColumn.implicitHeight + 22 + 10
            height: implicitHeight
            ColumnLayout {
                id: headerColumn
                x: list.columnX
                y: 22
                width: list.columnWidth
                spacing: 16

                Text {
                    objectName: "statusSummary"
                    Layout.fillWidth: true
                    text: page.view.statusSummary !== undefined ? page.view.statusSummary : ""
                    textFormat: Text.PlainText
                    color: KelmarDesign.inkSecondary
                    font.pointSize: KelmarStyle.pointSize(13)
                    lineHeight: 1.25
                    wrapMode: Text.Wrap
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    SectionHeader {
                        Layout.fillWidth: true
                        tolm: "crown"
                        title: "How this computer runs it"
                        Text {
                            text: KelmarStyle.tr("Settings apply to this game only")
                            color: KelmarDesign.faint
                            font.pointSize: KelmarStyle.pointSize(11)
                        }
                    }
                    GameRuntimeSettingsCard {
                        objectName: "settingsCard"
                        Layout.fillWidth: true
                        ColumnLayout {
                            id: rowsColumn
                            Layout.fillWidth: true
                            spacing: 0
                            Repeater {
                                model: page.view.rows !== undefined ? page.view.rows : []
                                ColumnLayout {
                                    id: settingRow
                                    required property var modelData
                                    Layout.fillWidth: true
                                    spacing: 0
                                    GameRuntimeSettingDivider { visible: settingRow.modelData.divided }
                                    GameRuntimeSettingRow {
                                        objectName: "settingRow-" + settingRow.modelData.kind
                                        Layout.fillWidth: true
                                        dot: settingRow.modelData.dot
                                        title: settingRow.modelData.title
                                        details: settingRow.modelData.details
                                        // The backend switch is named "Graphics backend", the row's title.
                                        controlCarriesTitle: backendSwitch.visible
                                        accessory: LaunchStatusPill {
                                            visible: settingRow.modelData.pill !== undefined
                                            label: visible ? settingRow.modelData.pill.text : ""
                                            colors: visible ? { fill: settingRow.modelData.pill.fill, border: settingRow.modelData.pill.border,
                                                                text: settingRow.modelData.pill.ink } : ({ fill: "surface3", border: "line", text: "muted" })
                                        }
                                        KelmarSegmentedControl {
                                            id: backendSwitch
                                            objectName: "backendSwitch"
                                            visible: settingRow.modelData.kind === "backend" && settingRow.modelData.switchable === true
                                            height: 26
                                            horizontalPadding: 10
                                            fontSize: 12
                                            accessibilityLabel: "Graphics backend"
                                            enabled: settingRow.modelData.applying !== true
                                            opacity: enabled ? 1.0 : 0.6
                                            options: [{ id: "d3dMetal", title: settingRow.modelData.leftTitle !== undefined ? settingRow.modelData.leftTitle : "" },
                                                      { id: "dxmt", title: "DXMT" }]
                                            selection: settingRow.modelData.selected !== undefined ? settingRow.modelData.selected : ""
                                            // The switch shows the plan's choice; a write only asks for it.
                                            onSelectionChanged: {
                                                const picked = selection
                                                // Only the backend row's own switch writes; the hidden ones of other rows never do.
                                                if (settingRow.modelData.kind !== "backend" || picked === settingRow.modelData.selected) return
                                                selection = Qt.binding(() => settingRow.modelData.selected)
                                                page.model.selectBackend(picked)
                                            }
                                        }
                                        Text {
                                            visible: settingRow.modelData.kind === "backend" && settingRow.modelData.switchable !== true
                                            text: settingRow.modelData.value !== undefined ? settingRow.modelData.value : ""
                                            textFormat: Text.PlainText
                                            color: KelmarDesign.inkSecondary
                                            font.pointSize: KelmarStyle.pointSize(12.5)
                                        }
                                        KelmarToggle {
                                            objectName: "metalFXSwitch"
                                            visible: settingRow.modelData.kind === "metalFX"
                                            title: KelmarStyle.tr("DLSS Super Resolution (MetalFX)")
                                            enabled: settingRow.modelData.applying !== true
                                            isOn: settingRow.modelData.switchOn === true
                                            onToggled: { const on = checked; isOn = Qt.binding(() => settingRow.modelData.switchOn === true); page.model.setMetalFX(on) }
                                        }
                                        KelmarToggle {
                                            objectName: "recipeSwitch"
                                            visible: settingRow.modelData.kind === "recipe"
                                            title: KelmarStyle.tr("Automatic compatibility fix")
                                            isOn: settingRow.modelData.switchOn === true
                                            onToggled: { const on = checked; isOn = Qt.binding(() => settingRow.modelData.switchOn === true); page.model.setRecipeEnabled(on) }
                                        }
                                        KelmarToggle {
                                            objectName: "profileSwitch"
                                            visible: settingRow.modelData.kind === "runtimeProfile" && settingRow.modelData.showsSwitch === true
                                            title: KelmarStyle.tr("Automatic compatibility fix")
                                            isOn: settingRow.modelData.switchOn === true
                                            onToggled: { const on = checked; isOn = Qt.binding(() => settingRow.modelData.switchOn === true); page.model.runtimeProfileAction("setAutomatic", on) }
                                        }
                                        Repeater {
                                            model: settingRow.modelData.kind === "runtimeProfile" ? settingRow.modelData.buttons : []
                                            KelmarButton {
                                                required property var modelData
                                                objectName: "profileButton-" + modelData.kind
                                                title: modelData.title
                                                variant: modelData.variant
                                                onAction: page.model.runtimeProfileAction(modelData.kind, false)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        CompatibilitySummaryCard {
                            objectName: "graphicsFact"
                            visible: page.view.showsGraphicsFact === true
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            title: "Graphics on last run"
                            value: page.view.graphicsFact !== undefined ? page.view.graphicsFact : ""
                        }
                        HighResolutionFactCard {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            model: page.highResolutionModel
                            onOpenSettings: page.model.openSettings()
                        }
                        CompatibilitySummaryCard {
                            objectName: "reportableRuns"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            title: "Reportable runs"
                            value: page.view.reportableRuns !== undefined ? page.view.reportableRuns : "0"
                        }
                    }
                }

                SectionHeader {
                    Layout.fillWidth: true
                    tolm: "vault"
                    title: "Runs on this computer"
                    KelmarIcon { anchors.verticalCenter: parent.verticalCenter; kind: "lock"; size: 11; color: KelmarDesign.faint }
                    Text {
                        text: KelmarStyle.tr("Only local records are shown.")
                        color: KelmarDesign.faint
                        font.pointSize: KelmarStyle.pointSize(11)
                    }
                }
            }
        }

        delegate: Item {
            id: runItem
            required property int index
            // A row made as it scrolls in from above is added after those below it: it
            // moves to its index's place, where Tab follows the runs' order.
            readonly property int tabOrderIndex: index
            onTabOrderIndexChanged: KelmarStyle.placeInTabOrder(runItem)
            onParentChanged: KelmarStyle.placeInTabOrder(runItem)
            Component.onCompleted: KelmarStyle.placeInTabOrder(runItem)
            required property string dateLabel
            required property string durationLabel
            required property string resultLabel
            required property string dotColor
            required property string textColor
            required property bool tinted
            required property bool highResolution
            required property bool msync
            required property string reportState
            width: list.width
            height: runRow.implicitHeight
            // The card's frame, drawn per row: sides, the top cap on the first row.
            Rectangle {
                x: list.columnX
                width: list.columnWidth
                height: parent.height
                color: KelmarDesign.surface
            }
            // The hairlines lie above the row, so a failed run's tint stays inside them.
            Rectangle { z: 1; x: list.columnX; width: 0.5; height: parent.height; color: KelmarDesign.line }
            Rectangle { z: 1; x: list.columnX + list.columnWidth - 0.5; width: 0.5; height: parent.height; color: KelmarDesign.line }
            Rectangle { z: 1; visible: runItem.index === 0; x: list.columnX; width: list.columnWidth; height: 0.5; color: KelmarDesign.line }
            Rectangle {
                z: 1
                visible: runItem.index > 0
                x: list.columnX + 14
                width: list.columnWidth - 28
                height: 0.5
                color: KelmarDesign.line
            }
            CompatibilityRunRow {
                id: runRow
                x: list.columnX + 0.5
                width: list.columnWidth - 1
                dateLabel: runItem.dateLabel
                durationLabel: runItem.durationLabel
                resultLabel: runItem.resultLabel
                dotColor: runItem.dotColor
                textColor: runItem.textColor
                tinted: runItem.tinted
                highResolution: runItem.highResolution
                msync: runItem.msync
                reportState: runItem.reportState
                onReport: page.model.reportRun(runItem.index)
            }
        }

        footer: Item {
            width: list.width
            height: (list.count === 0 ? empty.implicitHeight : 1) + 32
            Item {
                id: empty
                visible: list.count === 0
                x: list.columnX
                width: list.columnWidth
                implicitHeight: emptyText.implicitHeight + 40
                height: implicitHeight
                Rectangle { anchors.fill: parent; radius: 14; color: KelmarDesign.surface }
                KelmarStroke { anchors.fill: parent; cornerRadius: 14; lineWidth: 0.5; color: KelmarDesign.line }
                Text {
                    id: emptyText
                    objectName: "noRunsText"
                    x: 20
                    y: 20
                    width: parent.width - 40
                    text: KelmarStyle.tr("No Kelmar run has been recorded for this installed game yet.")
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(14)
                    wrapMode: Text.Wrap
                }
            }
            Rectangle {
                visible: list.count > 0
                x: list.columnX
                width: list.columnWidth
                height: 0.5
                color: KelmarDesign.line
            }
        }
    }
}
