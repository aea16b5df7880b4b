import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The top of a game's page on the night surface: the back button and, when the game's
// folder is known, "Open game folder"; then the artwork and the title column beside the
// launch actions, or above them when both do not fit side by side.
Item {
    id: banner

    // The page model's view.banner map.
    property var view: ({})

    signal close()
    signal openFolder()
    signal action(string kind)
    signal cancel()

    readonly property real contentWidth: Math.min(880, width - 72)
    readonly property bool hasActions: view.actions !== undefined && view.actions.length > 0
    readonly property bool sideBySide: !hasActions || identity.implicitWidth + 22 + actions.rowWidth <= contentWidth

    implicitWidth: 952
    implicitHeight: content.implicitHeight + 14 + 26

    NightSurface {
        anchors.fill: parent
        cornerRadius: 0
        showsField: true
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: KelmarDesign.nightEdge
    }

    ColumnLayout {
        id: content
        x: (banner.width - width) / 2
        y: 14
        width: banner.contentWidth
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            DetailBackButton {
                objectName: "detailBackButton"
                onAction: banner.close()
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            NightStripButton {
                objectName: "openGameFolderButton"
                visible: banner.view.hasFolder === true
                title: "Open game folder"
                icon: "folder"
                onAction: banner.openFolder()
            }
        }

        GridLayout {
            Layout.fillWidth: true
            Layout.topMargin: 18
            columns: banner.sideBySide ? 2 : 1
            columnSpacing: 22
            rowSpacing: 20

            RowLayout {
                id: identity
                Layout.fillWidth: true
                Layout.alignment: banner.sideBySide ? Qt.AlignBottom : Qt.AlignTop
                spacing: 22
                CompatibilityArtworkView {
                    Layout.alignment: Qt.AlignTop
                    url: banner.view.artwork !== undefined ? banner.view.artwork : ""
                    size: Qt.size(148, 96)
                    cornerRadius: 12
                    style: "onNight"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 280
                    Layout.alignment: Qt.AlignTop
                    spacing: 0
                    Text {
                        objectName: "gameName"
                        Layout.fillWidth: true
                        text: KelmarStyle.heading(banner.view.name !== undefined ? banner.view.name : "")
                        textFormat: Text.PlainText
                        color: KelmarDesign.nightInk
                        font.pointSize: KelmarStyle.pointSize(26)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        font.letterSpacing: -0.6
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    RowLayout {
                        Layout.topMargin: 9
                        spacing: 8
                        LaunchStatusPill {
                            visible: banner.view.statusLabel !== undefined && banner.view.statusLabel !== ""
                            label: banner.view.statusLabel !== undefined ? banner.view.statusLabel : ""
                            colors: banner.view.pill !== undefined ? banner.view.pill : ({ fill: "surface3", border: "lineStrong", text: "inkSecondary" })
                            showsDot: banner.view.showsDot === true
                        }
                        CompatPill {
                            visible: !(banner.view.statusLabel !== undefined && banner.view.statusLabel !== "")
                            status: banner.view.status !== undefined ? banner.view.status : 4
                        }
                        Text {
                            objectName: "bannerTimestamp"
                            visible: text !== ""
                            text: banner.view.timestamp !== undefined ? banner.view.timestamp : ""
                            textFormat: Text.PlainText
                            color: KelmarDesign.nightMuted
                            font.pointSize: KelmarStyle.pointSize(12)
                        }
                    }
                    Text {
                        objectName: "headerSummary"
                        visible: text !== ""
                        Layout.topMargin: 10
                        Layout.fillWidth: true
                        Layout.maximumWidth: 520
                        text: banner.view.headerSummary !== undefined ? banner.view.headerSummary : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.nightMuted
                        font.pointSize: KelmarStyle.pointSize(12.5)
                        lineHeight: 1.2
                        wrapMode: Text.Wrap
                    }
                    LaunchProgressLine {
                        visible: banner.view.hasProgress === true
                        Layout.topMargin: 14
                        Layout.fillWidth: true
                        fill: banner.view.progressFill !== undefined ? banner.view.progressFill : "indeterminate"
                        fraction: banner.view.progressFraction !== undefined ? banner.view.progressFraction : 0
                        onPaper: false
                    }
                    Text {
                        visible: banner.view.hasProgress === true && text !== ""
                        Layout.topMargin: 9
                        text: banner.view.progressLabel !== undefined ? banner.view.progressLabel : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.nightFaint
                        font.family: "monospace"
                        font.pointSize: KelmarStyle.pointSize(11)
                        font.letterSpacing: 0.4
                    }
                }
            }
            LaunchBannerActions {
                id: actions
                visible: banner.hasActions
                Layout.alignment: banner.sideBySide ? (Qt.AlignBottom | Qt.AlignRight) : Qt.AlignRight
                actions: banner.hasActions ? banner.view.actions : []
                availableWidth: banner.sideBySide ? 10000 : banner.contentWidth
                onAction: (kind) => banner.action(kind)
                onCancel: banner.cancel()
            }
        }
    }
}
