import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The 48-high row above every page: the section's title, the scenario as a breadcrumb
// on Home, and in advanced mode the Diagnose button.
Rectangle {
    id: toolbar

    // The SteamGatewayViewState.
    property var view: null
    // Diagnose was pressed: its page is on its way and the button hides.
    signal diagnoseTaken()

    objectName: "gatewayToolbar"
    implicitHeight: 48
    color: KelmarDesign.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 22
        anchors.rightMargin: 22
        spacing: 8

        Text {
            objectName: "toolbarTitle"
            text: toolbar.view ? toolbar.view.sectionTitle : ""
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(14)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            font.letterSpacing: -0.07
        }
        Text {
            visible: breadcrumb.visible
            text: "›"
            color: KelmarDesign.faint
        }
        Text {
            id: breadcrumb
            objectName: "breadcrumb"
            visible: text !== ""
            text: toolbar.view ? toolbar.view.breadcrumb : ""
            textFormat: Text.PlainText
            color: KelmarDesign.muted
            font.pointSize: KelmarStyle.pointSize(13)
        }
        Item { Layout.fillWidth: true }
        // Made when it first shows (advanced mode only) and kept from then on.
        Loader {
            readonly property bool shown: toolbar.view ? toolbar.view.showsDiagnose === true : false
            active: false
            visible: shown
            onShownChanged: if (shown) active = true
            Component.onCompleted: if (shown) active = true
            sourceComponent: KelmarGhostButton {
                objectName: "diagnoseButton"
                title: KelmarStyle.tr("Diagnose")
                icon: "stethoscope"
                onAction: {
                    toolbar.view.openDiagnostics()
                    toolbar.diagnoseTaken()
                }
            }
        }
    }
}
