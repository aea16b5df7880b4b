import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The sidebar column: brand row, the four section items, and at the bottom the
// account chip (signed in) or Steam's status card (signed out).
Rectangle {
    id: sidebar

    // The SteamGatewayViewState.
    property var view: null
    readonly property string selected: view ? view.selectedSection : "steam"

    objectName: "gatewaySidebar"
    color: KelmarDesign.sidebar
    implicitWidth: 220

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 38
        anchors.bottomMargin: 10
        spacing: 0

        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 14
            spacing: 9
            Item {
                implicitWidth: 22
                implicitHeight: 22
                KelmarMarkView {
                    anchors.centerIn: parent
                    size: 20
                    color: KelmarDesign.ink
                }
            }
            Text {
                // The product's name, the same in every language.
                text: "Kelmar"
                color: KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(13)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                font.letterSpacing: -0.13
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            spacing: 2

            GatewaySidebarItem {
                section: "steam"
                icon: "home"
                title: KelmarStyle.tr("Home")
                selected: sidebar.selected === section
                showsDot: sidebar.view ? sidebar.view.homeDot : false
                onClicked: sidebar.view.selectSection(section)
            }
            GatewaySidebarItem {
                section: "compatibility"
                icon: "compatibility"
                title: KelmarStyle.tr("Library")
                selected: sidebar.selected === section
                // Always back to the list, even when the Library is shown.
                onClicked: sidebar.view.openCompatibility(true)
            }
            GatewaySidebarItem {
                section: "updates"
                icon: "updates"
                title: KelmarStyle.tr("Updates")
                selected: sidebar.selected === section
                badge: sidebar.view && sidebar.view.updatesBadge ? "New" : ""
                onClicked: sidebar.view.selectSection(section)
            }
            GatewaySidebarItem {
                section: "settings"
                icon: "settings"
                title: KelmarStyle.tr("Settings")
                selected: sidebar.selected === section
                onClicked: sidebar.view.selectSection(section)
            }
        }
        Item { Layout.fillHeight: true }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.bottomMargin: 4
            spacing: 8

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: KelmarDesign.line
            }
            // Only the one of the two that shows is made.
            Loader {
                Layout.fillWidth: true
                active: sidebar.view ? sidebar.view.signedIn : false
                visible: active
                sourceComponent: SidebarAccountChip {
                    objectName: "accountChip"
                    profile: sidebar.view && sidebar.view.accountProfile !== undefined ? sidebar.view.accountProfile : null
                    onOpen: sidebar.view.openAccount()
                }
            }
            Loader {
                Layout.fillWidth: true
                active: sidebar.view ? !sidebar.view.signedIn : true
                visible: active
                sourceComponent: SidebarStatusCard {
                    objectName: "statusCard"
                    scenario: sidebar.view ? sidebar.view.scenario : "checkingSetup"
                }
            }
        }
    }

    // Where a section change is announced, on whichever page shows.
    AnnouncementRegion {}
}
