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

    // The failure report review sheet, while the review presents a report: over the whole
    // window, never smaller than the sheet needs, arriving and leaving with a fade and a
    // scale from 0.98.
    Loader {
        id: reportReviewLoader
        readonly property var host: containerView.container ? containerView.container.reportReview : null
        readonly property rect frame: host ? host.panelFrame(containerView.width, containerView.height)
                                           : Qt.rect(0, 0, containerView.width, containerView.height)
        x: frame.x
        y: frame.y
        width: frame.width
        height: frame.height
        active: host !== null && host.presented === true
        focus: active
        sourceComponent: FailureReportReviewSheet {
            objectName: "failureReportReviewSheet"
            model: reportReviewLoader.host.review
            showsBackdrop: true
            availableHeight: reportReviewLoader.height
            opacity: 0
            scale: 0.98
            Component.onCompleted: { opacity = 1; scale = 1; forceActiveFocus() }
            Behavior on opacity { NumberAnimation { duration: KelmarEnvironment.reduceMotion ? 0 : 160; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: KelmarEnvironment.reduceMotion ? 0 : 160; easing.type: Easing.OutCubic } }
        }
    }

    Component.onCompleted: if (container) container.shown()
    Component.onDestruction: if (container) container.hidden()
}
