import QtQuick
import Kelmar.UI

// The main window's root: the route content (the sign-in routes or the signed-in
// host) under the gate layer (the self-update gate view, or the forced-update overlay
// on the window background). Routes and gates replace each other at once.
Item {
    id: root

    // The RootRoutingViewModel, or null (draws the checking gate).
    property var model: null
    readonly property string route: model ? model.route : "signedOut"
    readonly property string gate: model ? KelmarShell.gateLayer(model.launchGate, model.forcedUpdatePhase) : "checking"
    readonly property bool routeActive: model ? model.forcedUpdatePhase === "passed" : false
    // Until both gates first pass there is no route content at all; from then on it
    // stays, under any gate that comes later. Latched on the gate's change rather than
    // bound, since showing the content is what announces it.
    property bool hasShownRouteContent: false
    property bool hasAnnouncedRouteContent: false

    function latchRouteContent() {
        if (gate === "" && !hasShownRouteContent) hasShownRouteContent = true
    }

    onGateChanged: latchRouteContent()

    // A change between the sign-in screen and the signed-in window lets go of the
    // control that held the keyboard: the new screen's first control takes it, as a
    // step of the sign-in does (its first field). The window's first screen opens with
    // none focused.
    property bool routeHeldFocus: false
    readonly property Item keyboardFocus: Window.activeFocusItem
    onKeyboardFocusChanged: {
        const window = root.Window.window
        if (window && !KelmarFocus.isLost(window, keyboardFocus)) routeHeldFocus = KelmarFocus.holds(routeContent, keyboardFocus)
    }
    property bool routeWasSignedIn: false
    property bool focusPending: false
    function settleFocus() {
        const window = root.Window.window
        if (!focusPending || !window) return
        // A screen's root that took the focus its loader was given is no control.
        const held = window.activeFocusItem
        const onScreenRoot = held !== null && (held === signedInContent.item || held === signInContent.item)
        if (!KelmarFocus.isLost(window, held) && !onScreenRoot) {
            focusPending = false
            return
        }
        const signedIn = route === "signedIn"
        const screen = signedIn ? signedInContent.item : signInContent.item
        // The screen still loading takes it once it is made.
        if (screen && screen.visible && KelmarFocus.focusFirst(screen, !signedIn)) focusPending = false
    }
    onRouteChanged: {
        const signedIn = route === "signedIn"
        if (signedIn === routeWasSignedIn) return
        routeWasSignedIn = signedIn
        focusPending = routeHeldFocus
        Qt.callLater(root.settleFocus)
    }

    function announceRouteContent() {
        if (hasAnnouncedRouteContent) return
        hasAnnouncedRouteContent = true
        if (model) model.routeContentShown()
    }

    Item {
        id: routeContent

        anchors.fill: parent
        visible: root.hasShownRouteContent
        enabled: root.routeActive
        Accessible.ignored: !root.routeActive

        // The signed-in host stays mounted, hidden and out of reach, while a sign-in
        // link's screen covers it for the same account: dismissing the link brings the
        // window back as it was. The host comes from its file, read in the background
        // (hostTypes), so the window's first frame does not wait for its types.
        Loader {
            id: signedInContent
            anchors.fill: parent
            readonly property bool isCurrent: root.route === "signedIn"
            readonly property var host: root.model ? root.model.host : null
            active: routeContent.visible && root.model !== null && root.model.host !== null
            visible: isCurrent
            enabled: isCurrent
            Accessible.ignored: !isCurrent
            function showHost() {
                if (active)
                    setSource(root.hostUrl, { host: signedInContent.host })
                else
                    source = ""
            }
            onActiveChanged: showHost()
            Component.onCompleted: showHost()
            onLoaded: {
                item.host = Qt.binding(() => signedInContent.host)
                root.announceRouteContent()
                Qt.callLater(root.settleFocus)
            }
            // The host shows its bootstrap overlay before the gateway's view: the keyboard
            // the route change let go of (or the overlay's, hidden now) goes to the view.
            Connections {
                target: signedInContent.item
                ignoreUnknownSignals: true
                function onContentShown() {
                    if (root.routeHeldFocus) root.focusPending = true
                    Qt.callLater(root.settleFocus)
                }
            }
        }
        // The sign-in screen comes from its file rather than by its type's name, so its
        // types are read only when one of its routes first shows: a start that goes
        // straight to the signed-in host never reads them.
        Loader {
            id: signInContent
            objectName: "signInContent"
            anchors.fill: parent
            active: routeContent.visible && root.route !== "signedIn"
            // The decision the screen shows; each has a view of its own, so another
            // case makes a new view.
            readonly property string screenRoute: {
                switch (root.route) {
                case "recovery":
                case "recoveryRejected":
                case "confirmation":
                case "confirmationRejected":
                    return root.route
                default:
                    return "signedOut"
                }
            }
            function showScreen() {
                if (!active) {
                    source = ""
                    return
                }
                // The shell's requests are fixed for its lifetime.
                setSource(Qt.resolvedUrl("../signin/KelmarAuthScreen.qml"),
                          { route: screenRoute, requests: root.model ? root.model.signIn : null })
            }
            onActiveChanged: showScreen()
            onScreenRouteChanged: showScreen()
            Component.onCompleted: showScreen()
            onLoaded: {
                root.announceRouteContent()
                Qt.callLater(root.settleFocus)
            }
        }
    }

    Loader {
        anchors.fill: parent
        // The launch gate's checking and the forced-update check after it are one
        // screen; downloading and restarting are screens of their own.
        sourceComponent: {
            switch (root.gate) {
            case "checking": return checkingGate
            case "downloading": return downloadingGate
            case "restarting": return restartingGate
            case "required": return requiredGate
            default: return null
            }
        }
    }

    Component { id: checkingGate; AppUpdateGateView { stage: "checking" } }
    Component {
        id: downloadingGate
        AppUpdateGateView { stage: "downloading"; incomingVersion: root.model ? root.model.incomingVersion : "" }
    }
    Component {
        id: restartingGate
        AppUpdateGateView { stage: "restarting"; incomingVersion: root.model ? root.model.incomingVersion : "" }
    }
    Component {
        id: requiredGate
        Rectangle {
            color: KelmarDesign.windowBackground
            // Takes every click, so nothing under it can be used.
            MouseArea { anchors.fill: parent; hoverEnabled: true }
            // The overlay comes from its file: only a start that is refused reads it.
            Loader {
                id: requiredOverlay
                readonly property var requirement: root.model ? root.model.requiredUpdate : ({})
                anchors.fill: parent
                Component.onCompleted: setSource(Qt.resolvedUrl("../settings/ForceUpdateOverlay.qml"), {
                    objectName: "forcedUpdateOverlay",
                    releaseVersion: requirement.releaseVersion || "",
                    releaseBuild: requirement.releaseBuild || "",
                    downloadURL: requirement.downloadURL || "",
                    sizeBytes: requirement.sizeBytes !== undefined ? requirement.sizeBytes : -1
                })
                onLoaded: {
                    item.releaseVersion = Qt.binding(() => requirement.releaseVersion || "")
                    item.releaseBuild = Qt.binding(() => requirement.releaseBuild || "")
                    item.downloadURL = Qt.binding(() => requirement.downloadURL || "")
                    item.sizeBytes = Qt.binding(() => requirement.sizeBytes !== undefined ? requirement.sizeBytes : -1)
                    item.updateNow.connect(() => root.model.installRequiredUpdate())
                    item.quit.connect(() => Qt.quit())
                }
            }
        }
    }

    readonly property url hostUrl: Qt.resolvedUrl("SignedInGatewayHost.qml")
    // The signed-in host's types (the bootstrap overlay's with them), read on the
    // engine's loader thread from the moment the view is made, while the main thread
    // goes on with the window: the host is made as soon as the gates pass.
    property Component hostTypes: null

    Component.onCompleted: {
        if (route === "signedIn") hostTypes = Qt.createComponent(hostUrl, Component.Asynchronous)
        routeWasSignedIn = route === "signedIn"
        latchRouteContent()
        if (model) model.start()
    }
}
