import QtQuick
import Kelmar.UI

// The signed-in window's content: the gateway view filled from the container, then the
// container's alerts and confirmation dialogs in the order they are attached. Coming on
// screen and leaving it drive the gateway model's hooks.
Item {
    id: containerView

    // The RuntimeGatewayContainerViewModel.
    property var container: null

    objectName: "runtimeGatewayContainer"

    SteamGatewayView {
        anchors.fill: parent
        view: containerView.container ? containerView.container.view : null
    }

    Repeater {
        model: containerView.container ? containerView.container.dialogs : []
        delegate: GatewayDialog {
            required property var modelData
            dialogID: modelData.id
            title: modelData.title
            message: modelData.message
            confirmTitle: modelData.confirmTitle
            confirmRole: modelData.confirmRole
            cancelTitle: modelData.cancelTitle
            alternativeTitle: modelData.alternativeTitle
            onConfirmed: containerView.container.confirmDialog(dialogID)
            onCancelled: containerView.container.cancelDialog(dialogID)
            onAlternativeChosen: containerView.container.chooseDialogAlternative(dialogID)
        }
    }

    // The Apple-account e-mail sheet, while the gateway model presents it.
    Loader {
        anchors.fill: parent
        active: containerView.container !== null && containerView.container.emailSheet.presented === true
        sourceComponent: AppleEmailVerificationSheet {
            objectName: "appleEmailVerificationSheet"
            email: containerView.container.emailSheet.email
            isSending: containerView.container.emailSheet.isSending
            message: containerView.container.emailSheet.message
            isError: containerView.container.emailSheet.isError
            footer: containerView.container.emailFooter
            onEmailEdited: (email) => containerView.container.editEmailSheet(email)
            onSend: containerView.container.sendEmailSheet()
            onCancel: containerView.container.cancelEmailSheet()
        }
    }

    Component.onCompleted: if (container) container.shown()
    Component.onDestruction: if (container) container.hidden()
}
