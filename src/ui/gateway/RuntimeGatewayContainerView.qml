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
        readonly property bool shown: host !== null && host.presented === true
        readonly property int transition: KelmarEnvironment.reduceMotion ? 0 : 160
        property bool leaving: false
        // The sheet's model, kept while the sheet leaves.
        property QtObject review: null
        onHostChanged: if (host) review = host.review
        Component.onCompleted: if (host) review = host.review
        readonly property rect frame: host ? host.panelFrame(containerView.width, containerView.height)
                                           : Qt.rect(0, 0, containerView.width, containerView.height)
        x: frame.x
        y: frame.y
        width: frame.width
        height: frame.height
        active: shown || leaving
        focus: shown
        onShownChanged: {
            if (!item) return
            leaveTimer.stop()
            // A container let go of takes its sheet at once.
            leaving = !shown && host !== null
            item.opacity = shown ? 1 : 0
            item.scale = shown ? 1 : 0.98
            if (leaving) leaveTimer.start()
        }
        Timer {
            id: leaveTimer
            interval: reportReviewLoader.transition
            onTriggered: reportReviewLoader.leaving = false
        }
        sourceComponent: FailureReportReviewSheet {
            objectName: "failureReportReviewSheet"
            model: reportReviewLoader.review
            showsBackdrop: true
            enabled: reportReviewLoader.shown
            availableHeight: reportReviewLoader.height
            opacity: 0
            scale: 0.98
            Component.onCompleted: {
                opacity = 1
                scale = 1
                forceActiveFocus()
                // Its buttons are made with it: the opening one takes the keyboard then.
                Qt.callLater(focusOpeningButton)
            }
            Behavior on opacity { NumberAnimation { duration: reportReviewLoader.transition; easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: reportReviewLoader.transition; easing.type: Easing.OutCubic } }
        }
    }

    // The background work that coming on screen starts waits for the view's first frame,
    // which then has the processors to itself (the hold ends on its own at its limit).
    BackgroundWorkHold {
        id: backgroundHold
        objectName: "backgroundWorkHold"
    }
    FrameHandOver {
        id: firstFrame
        window: containerView.Window.window
        onHandedOver: backgroundHold.release()
    }

    Component.onCompleted: {
        if (!container) return
        backgroundHold.take()
        firstFrame.start()
        container.shown()
    }
    Component.onDestruction: if (container) container.hidden()
}
