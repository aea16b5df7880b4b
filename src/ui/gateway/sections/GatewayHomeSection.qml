import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The Home page's place (the Home screen replaces this file). Reads the scenario values
// from `gateway` and presses the primary action through gateway.performPrimaryAction(),
// which works the action out again when pressed.
GatewaySectionPage {
    id: home

    section: "steam"
    title: KelmarStyle.tr("Home")

    KelmarButton {
        objectName: "primaryActionButton"
        Layout.alignment: Qt.AlignHCenter
        readonly property string kind: home.gateway ? home.gateway.primaryActionKind : "waiting"
        // The Home page shows its main button only for these actions.
        visible: ["installRosetta", "prepare", "launch", "stop", "retry"].indexOf(kind) >= 0
        title: home.gateway ? home.gateway.primaryActionTitle : ""
        variant: "primary"
        onAction: home.gateway.performPrimaryAction()
    }
}
