import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The Diagnostics page: the health card, the support report card, the maintenance
// actions and the recent Wine runs, over a DiagnosticsScreenModel (fed by the gateway's
// view state, or set whole by the gallery). The log list loads when the page appears.
Rectangle {
    id: page

    property DiagnosticsScreenModel model: DiagnosticsScreenModel {}
    readonly property var view: model.view

    color: KelmarDesign.background
    implicitWidth: 860
    implicitHeight: 1000

    Component.onCompleted: page.model.appeared()

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        // The keyboard's place stays in sight, with a little of what comes next.
        FocusFollow.margin: 24

        FadeInOnAppear {
            x: 32
            y: 28
            width: scroller.width - 64

            ColumnLayout {
                id: content
                width: parent.width
                spacing: 0

                ColumnLayout {
                    spacing: 4
                    Layout.bottomMargin: 18
                    Text {
                        text: KelmarStyle.tr("Diagnostics")
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(22)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        font.letterSpacing: -0.33
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: KelmarStyle.tr("Check that Kelmar and Windows Steam are working. If something goes wrong, create a report and send it to us.")
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                        wrapMode: Text.Wrap
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 24

                    DiagnosticsHealthCard {
                        objectName: "healthCard"
                        model: page.model
                    }
                    DiagnosticsPackageCard {
                        objectName: "packageCard"
                        isCreating: page.view.package.isCreating
                        hasPackage: page.view.package.hasPackage
                        onCreate: page.model.createPackage()
                        onReveal: page.model.revealPackage()
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Text {
                            Layout.leftMargin: 4
                            text: KelmarStyle.tr("Maintenance")
                            color: KelmarDesign.ink
                            font.pointSize: KelmarStyle.pointSize(13)
                            font.weight: KelmarStyle.weight(Font.DemiBold)
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        SettingsCard {
                            objectName: "maintenanceCard"
                            Repeater {
                                model: page.view.maintenance
                                delegate: ColumnLayout {
                                    required property var modelData
                                    required property int index
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Rectangle {
                                        visible: index > 0
                                        Layout.fillWidth: true
                                        Layout.leftMargin: 20
                                        Layout.rightMargin: 20
                                        Layout.preferredHeight: 0.5
                                        color: KelmarDesign.line
                                    }
                                    DiagnosticsMaintenanceRow {
                                        objectName: modelData.action
                                        title: modelData.title
                                        detail: modelData.detail
                                        buttonTitle: modelData.buttonTitle
                                        isBusy: modelData.isBusy
                                        isDisabled: modelData.isDisabled
                                        onAction: {
                                            if (modelData.action === "removeSteamRuntime") page.model.removeSteamRuntime()
                                            else page.model.removeAppleGraphicsSupport()
                                        }
                                    }
                                }
                            }
                        }
                    }
                    DiagnosticsLogSlot {
                        objectName: "logSlot"
                        model: page.model
                        implicitHeight: 360
                    }
                }
            }
        }
    }
}
