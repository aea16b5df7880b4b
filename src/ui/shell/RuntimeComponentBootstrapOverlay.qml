import QtQuick
import Kelmar.UI

// The full-window view while the runtime components are fetched before the gateway:
// the glyph row lit by progress, the model's title and subtitle, the progress line
// with its label, the slow-network hint, and Try again / Continue after a failure or
// a fallback. Draws only what the model publishes; the buttons call the model.
Item {
    id: overlay

    // The bootstrap's view model: phase, title, subtitle, overallProgress (a number or
    // undefined), progressLabel, slowNetworkHint ("" for none), retry(),
    // continueAfterFallback(). Null draws the idle phase.
    property var model: null
    readonly property string phase: model ? model.phase : "idle"
    readonly property var progress: model ? model.overallProgress : undefined
    readonly property bool onPaper: !KelmarEnvironment.dark
    readonly property bool isDone: KelmarShell.bootstrapIsDone(phase)
    readonly property bool isFailed: phase === "failed"
    readonly property var progressFill: KelmarShell.bootstrapProgressFill(phase, progress)
    readonly property string slowNetworkHint: model ? model.slowNetworkHint : ""

    // The pause before the gateway shows: nothing waits on the window then, so the
    // gateway's text styles are made ready for its first frame.
    readonly property bool pausesBeforeEntry: phase === "done" || phase === "doneClean"
    onPausesBeforeEntryChanged: if (pausesBeforeEntry) KelmarStyle.warmTextStyles()

    BrandBackdrop {
        anchors.fill: parent
        scope: "updateGate"
        clearsContentColumn: 520
    }

    GateCenterGlow {
        anchors.fill: parent
        onPaper: overlay.onPaper
    }

    Column {
        anchors.centerIn: parent
        // Padded 32 points left and right: a title may run as wide as that allows.
        width: parent.width - 64

        GateAppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            onPaper: overlay.onPaper
        }

        Item { width: 1; height: 34 }

        TolmWordProgress {
            anchors.horizontalCenter: parent.horizontalCenter
            progress: overlay.progress
            isDone: overlay.isDone
            glyphSize: 50
            spacing: 24
            style: overlay.onPaper ? "paper" : "night"
        }

        Item { width: 1; height: 44 }

        Text {
            objectName: "title"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, parent.width)
            wrapMode: Text.Wrap
            text: KelmarStyle.heading(overlay.model ? overlay.model.title : "")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: overlay.onPaper ? KelmarDesign.ink : KelmarDesign.nightInk
            font.pointSize: KelmarStyle.pointSize(27)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            font.letterSpacing: -0.6
        }

        Item { width: 1; height: 8 }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 420)
            wrapMode: Text.Wrap
            text: overlay.model ? overlay.model.subtitle : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            // The design's line height for Latin lines, scaled for taller fallback fonts.
            lineHeightMode: Text.ProportionalHeight
            lineHeight: (fontInfo.pixelSize * 1.2 + 3) / Math.max(1, subtitleMetrics.height)
            FontMetrics { id: subtitleMetrics; font.pointSize: KelmarStyle.pointSize(13.5) }
            color: overlay.onPaper ? KelmarDesign.muted : KelmarDesign.nightMuted
            font.pointSize: KelmarStyle.pointSize(13.5)
        }

        Item { width: 1; height: 32 }

        LaunchProgressLine {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 420
            fill: overlay.progressFill.fill
            fraction: overlay.progressFill.fraction
            onPaper: overlay.onPaper
        }

        Item { width: 1; height: 11 }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: overlay.model ? overlay.model.progressLabel : ""
            textFormat: Text.PlainText
            color: overlay.onPaper ? KelmarDesign.muted : KelmarDesign.nightFaint
            font.family: "monospace"
            font.pointSize: KelmarStyle.pointSize(11)
            font.letterSpacing: 0.4
        }

        Item { width: 1; height: 6; visible: overlay.slowNetworkHint !== "" }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.slowNetworkHint !== ""
            text: overlay.slowNetworkHint
            textFormat: Text.PlainText
            color: overlay.onPaper ? KelmarDesign.muted : KelmarDesign.nightMuted
            font.pointSize: KelmarStyle.pointSize(11.5)
        }

        Item { width: 1; height: 30; visible: buttons.active }

        // Made only after a failure or a fallback: a start that finds its components
        // current never builds them.
        Loader {
            id: buttons

            anchors.horizontalCenter: parent.horizontalCenter
            active: overlay.isFailed || overlay.phase === "fellBack"
            visible: active
            sourceComponent: Row {
                spacing: 12

                KelmarButton {
                    objectName: "tryAgain"
                    title: KelmarStyle.tr("Try again")
                    icon: "refresh"
                    // The night surfaces' button in its light and paper looks: paper is the
                    // brand fill; the button metrics closest to its 22-point padding and 14-point
                    // semibold title.
                    variant: "primary"
                    size: "extraLarge"
                    singleLine: true
                    Accessible.name: title
                    onAction: if (overlay.model) overlay.model.retry()
                }

                KelmarButton {
                    objectName: "continue"
                    visible: overlay.phase === "fellBack"
                    title: KelmarStyle.tr("Continue")
                    // Glass at night, the brand fill on paper.
                    variant: overlay.onPaper ? "primary" : "ghost"
                    size: "extraLarge"
                    singleLine: true
                    Accessible.name: title
                    onAction: if (overlay.model) overlay.model.continueAfterFallback()
                }
            }
        }
    }

    GateFooter {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        lead: "Kelmar Runtime"
        onPaper: overlay.onPaper
    }
}
