import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The signed-in window: the sidebar column, a divider, and the main column with the
// toolbar above the selected section's page; then the three confirmation overlays of
// the view, back to front: the fix-release dialog, the high-resolution/MSync dialog
// and the WebView2 confirmation. Each overlay shows while its state value is set.
Rectangle {
    id: gatewayView

    // The SteamGatewayViewState.
    property var view: null
    readonly property string section: view ? view.selectedSection : "steam"
    // The section whose page shows: it follows `section` once the change that moved it
    // is over, since a page being made may change the view's state again, which a
    // binding from the section to the page would meet as a loop.
    property string shownSection: ""
    function showSection() { shownSection = section }
    onSectionChanged: Qt.callLater(gatewayView.showSection)
    Component.onCompleted: shownSection = section

    // A page that replaces the one holding the keyboard (a game opened from Home) gives
    // it to its first control; a click on the sidebar, which takes no focus, leaves the
    // keyboard where it was.
    property bool pageHeldFocus: false
    readonly property Item keyboardFocus: Window.activeFocusItem
    onKeyboardFocusChanged: {
        const window = gatewayView.Window.window
        if (window && !KelmarFocus.isLost(window, keyboardFocus)) pageHeldFocus = KelmarFocus.holds(page, keyboardFocus)
    }
    function settlePageFocus() {
        const window = gatewayView.Window.window
        if (window && pageHeldFocus && page.item && KelmarFocus.isLost(window, window.activeFocusItem))
            KelmarFocus.focusFirst(page.item, false)
    }

    // A control of the page that hides while it holds the keyboard (Home's button as
    // Steam stops) would keep it unseen: the page's first control takes it, or, where the
    // page has none to offer, the window's first.
    Connections {
        target: gatewayView.keyboardFocus
        ignoreUnknownSignals: true
        function onVisibleChanged() { Qt.callLater(gatewayView.settleHiddenFocus) }
    }
    function settleHiddenFocus() {
        const window = gatewayView.Window.window
        const held = window ? window.activeFocusItem : null
        if (!held || held.visible || !KelmarFocus.holds(page, held)) return
        if (!KelmarFocus.focusFirst(page.item, false)) KelmarFocus.focusFirst(gatewayView, false)
    }

    objectName: "steamGatewayView"
    color: KelmarDesign.windowBackground
    implicitWidth: 1120
    implicitHeight: 740

    RowLayout {
        anchors.fill: parent
        spacing: 0

        GatewaySidebar {
            Layout.preferredWidth: 220
            Layout.minimumWidth: 220
            Layout.maximumWidth: 220
            Layout.fillHeight: true
            view: gatewayView.view
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: KelmarDesign.line
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: KelmarDesign.background

            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                GatewayToolbar {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    view: gatewayView.view
                    // The button hides on its page: the keyboard moves on to the page.
                    onDiagnoseTaken: Qt.callLater(() => KelmarFocus.focusFirst(page.item, false))
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: KelmarDesign.line
                }
                // One page at a time, replaced at once; a page starts afresh each time.
                Loader {
                    id: page
                    objectName: "sectionContent"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: {
                        switch (gatewayView.shownSection) {
                        case "compatibility": return libraryPage
                        case "updates": return updatesPage
                        case "diagnostics": return diagnosticsPage
                        case "settings": return settingsPage
                        default: return homePage
                        }
                    }
                    onLoaded: Qt.callLater(gatewayView.settlePageFocus)
                }
            }
        }
    }

    Component { id: homePage; GatewayHomeSection { gateway: gatewayView.view } }
    Component { id: libraryPage; GatewayLibrarySection { gateway: gatewayView.view } }
    Component { id: updatesPage; GatewayUpdatesSection { gateway: gatewayView.view } }
    Component { id: diagnosticsPage; GatewayDiagnosticsSection { gateway: gatewayView.view } }
    Component { id: settingsPage; GatewaySettingsSection { gateway: gatewayView.view } }

    Loader {
        anchors.fill: parent
        active: gatewayView.view ? gatewayView.view.fixReleasePresented : false
        sourceComponent: CompatibilityFixReleaseDialog {
            objectName: "gatewayDialog-fixRelease"
            appeared: true
            onConfirmed: gatewayView.view.confirmFixRelease()
            onCancelled: gatewayView.view.cancelFixRelease()
        }
    }
    // The high-resolution dialog enters and leaves as a scale from 0.98 with a fade: a
    // closed request keeps the dialog loaded until its fade ends (at once with reduced
    // motion).
    Loader {
        id: highResolutionLayer

        readonly property bool presented: gatewayView.view ? gatewayView.view.highResolutionPresented : false
        property bool shown: false
        property bool leaving: false

        function leave() {
            leaving = false
            shown = false
        }

        anchors.fill: parent
        active: shown
        onPresentedChanged: {
            if (presented) {
                leaving = false
                shown = true
            } else if (shown && !KelmarEnvironment.reduceMotion) {
                leaving = true
            } else {
                leave()
            }
        }
        Component.onCompleted: shown = presented
        sourceComponent: HighResolutionModeDialog {
            objectName: "gatewayDialog-highResolution"
            model: gatewayView.view ? gatewayView.view.highResolutionDialogModel : null
            leaving: highResolutionLayer.leaving
            onLeaveFinished: highResolutionLayer.leave()
        }
    }
    Loader {
        anchors.fill: parent
        active: gatewayView.view ? gatewayView.view.webView2ConfirmationAppID !== undefined : false
        sourceComponent: WebView2ConfirmationOverlay {
            card: gatewayView.view.webView2Card
            onConfirmed: gatewayView.view.confirmWebView2()
            onCancelled: gatewayView.view.declineWebView2()
        }
    }
}
