import QtQuick
import Kelmar.UI

// Whose account a recovery or confirmation link signs in, before anything is redeemed:
// the address the sign-in service names for the link, a warning when the window is
// signed in to another account, and Continue beside Cancel. While the account is being
// read only Cancel is offered. The link's address and the signed-in one are outside
// data, shown as plain text.
Column {
    id: panel

    // A model of its own when none is given (the panel then shows the reading state).
    property AuthScreenModel model: AuthScreenModel {}
    readonly property bool isReady: model.hasLinkAccount
    readonly property bool warns: model.isLinkForAnotherAccount

    width: 380
    topPadding: 8
    bottomPadding: 8

    // A button of this panel: brand-filled or on the surface, reached with Tab,
    // pressed with Space or Return, ringed while it has the focus.
    component LinkAction: KelmarPressable {
        id: action

        property string title: ""
        property bool isPrimary: false
        signal triggered()

        width: parent ? parent.width : 380
        implicitHeight: 42
        focusRadius: 9
        cursorShape: Qt.PointingHandCursor
        Accessible.name: KelmarStyle.tr(title)
        onActivated: action.triggered()

        Rectangle {
            anchors.fill: parent
            radius: 9
            color: action.isPrimary ? KelmarDesign.brand : KelmarDesign.surface
        }
        KelmarStroke {
            anchors.fill: parent
            cornerRadius: 9
            lineWidth: 0.5
            color: action.isPrimary ? KelmarDesign.brand : KelmarDesign.lineStrong
        }
        AuthText {
            anchors.centerIn: parent
            text: KelmarStyle.tr(action.title)
            size: 13.5
            font.weight: KelmarStyle.weight(Font.DemiBold)
            color: action.isPrimary ? Qt.rgba(0.98, 0.98, 0.98, 1) : KelmarDesign.ink
            wrapMode: Text.NoWrap
            // The button carries the name.
            Accessible.ignored: true
        }
    }

    AuthIconTile {
        anchors.horizontalCenter: parent.horizontalCenter
        side: 68
        cornerRadius: 18
        topColor: panel.warns ? Qt.alpha(KelmarDesign.warn, 0.16) : KelmarDesign.brandSoft
        symbol: panel.model.mode === "resetPassword" ? "link" : "envelope"
        symbolSize: 24
        symbolColor: panel.warns ? KelmarDesign.warnInk : KelmarDesign.brand
    }
    Item { width: 1; height: 18 }
    AuthText {
        objectName: "linkAccountTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: KelmarStyle.heading(panel.model.linkAccountTitle)
        textFormat: Text.PlainText
        size: 22
        tracking: -0.33
        font.weight: KelmarStyle.weight(Font.DemiBold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 7 }
    KelmarSpinner {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !panel.isReady
        size: 20
        color: KelmarDesign.brand
    }
    Item {
        objectName: "linkAccountMessage"
        visible: panel.isReady
        width: parent.width
        height: message.implicitHeight + (panel.warns ? 20 : 0)
        Rectangle {
            anchors.fill: parent
            visible: panel.warns
            radius: 9
            color: Qt.alpha(KelmarDesign.warn, 0.12)
        }
        KelmarStroke {
            anchors.fill: parent
            visible: panel.warns
            cornerRadius: 9
            lineWidth: 0.5
            color: Qt.alpha(KelmarDesign.warn, 0.4)
        }
        AuthText {
            id: message
            x: panel.warns ? 12 : 0
            y: panel.warns ? 10 : 0
            width: parent.width - 2 * x
            horizontalAlignment: panel.warns ? Text.AlignLeft : Text.AlignHCenter
            text: panel.model.linkAccountMessage
            textFormat: Text.PlainText
            size: 13.5
            lineSpacing: 3
            color: panel.warns ? KelmarDesign.warnInk : KelmarDesign.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Item { width: 1; height: 22 }
    LinkAction {
        id: continueAction
        objectName: "linkAccountContinue"
        visible: panel.isReady
        title: "Continue"
        isPrimary: true
        onTriggered: panel.model.continueWithLinkAccount()
    }
    Item { width: 1; height: 10; visible: panel.isReady }
    LinkAction {
        id: cancelAction
        objectName: "linkAccountCancel"
        title: "Cancel"
        onTriggered: panel.model.cancelLinkAccount()
        // Escape is the panel's Cancel.
        Shortcut {
            sequence: "Escape"
            enabled: panel.visible && !KeyboardOverlay.covered
            onActivated: panel.model.cancelLinkAccount()
        }
    }

    // The focus starts on the safe choice: Cancel when the link would switch accounts.
    Component.onCompleted: if (isReady) (warns ? cancelAction : continueAction).forceActiveFocus()
}
