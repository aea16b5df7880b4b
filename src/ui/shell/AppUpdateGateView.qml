import QtQuick
import Kelmar.UI

// The full-window screen while the self-update driver holds the launch: checking,
// downloading or restarting into an update. Purely presentational.
Item {
    id: gate

    // "checking", "downloading" or "restarting".
    property string stage: "checking"
    // The incoming update's display version, or "" when unknown.
    property string incomingVersion: ""
    readonly property bool onPaper: !KelmarEnvironment.dark
    readonly property var texts: KelmarShell.gateTexts(stage)
    readonly property bool hasTitle: texts.title !== ""

    Accessible.role: Accessible.StaticText
    Accessible.name: (hasTitle ? texts.title + ". " : "") + texts.status

    BrandBackdrop {
        anchors.fill: parent
        scope: "updateGate"
        clearsContentColumn: 520
    }

    GateCenterGlow {
        anchors.fill: parent
        onPaper: gate.onPaper
    }

    Column {
        anchors.centerIn: parent
        // Padded 32 points left and right: a title may run as wide as that allows.
        width: parent.width - 64

        GateAppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            onPaper: gate.onPaper
        }

        Item { width: 1; height: 34 }

        TolmWordPass {
            anchors.horizontalCenter: parent.horizontalCenter
            isLit: gate.stage === "restarting"
            style: gate.onPaper ? "paper" : "night"
        }

        Item { width: 1; height: 44; visible: gate.hasTitle }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: gate.hasTitle
            text: gate.texts.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: gate.onPaper ? KelmarDesign.ink : KelmarDesign.nightInk
            font.pointSize: KelmarStyle.pointSize(27)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            font.letterSpacing: -0.6
        }

        Item { width: 1; height: 8; visible: gate.texts.subtitle !== "" }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: gate.texts.subtitle !== ""
            width: Math.min(implicitWidth, 420)
            wrapMode: Text.Wrap
            text: gate.texts.subtitle
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: gate.onPaper ? KelmarDesign.muted : KelmarDesign.nightMuted
            font.pointSize: KelmarStyle.pointSize(13.5)
        }

        Item { width: 1; height: gate.hasTitle ? 32 : 44 }

        // The progress rule: a track with an endless sweep, filled in the success
        // colour once restarting.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 420
            height: 2

            Rectangle {
                anchors.fill: parent
                radius: 1
                color: gate.onPaper ? Qt.alpha(KelmarDesign.ink, 0.13) : Qt.alpha(KelmarDesign.tolmGlow, 0.16)
            }

            Rectangle {
                anchors.fill: parent
                visible: gate.stage === "restarting"
                radius: 1
                color: gate.onPaper ? KelmarDesign.ok : KelmarDesign.tolmLive
            }

            GateSweep {
                anchors.fill: parent
                visible: gate.stage !== "restarting"
                tint: gate.onPaper ? KelmarDesign.brand : KelmarDesign.tolmGlow
            }
        }

        Item { width: 1; height: 11 }

        Row {
            id: statusLine

            objectName: "statusLine"

            readonly property color textColor: gate.onPaper ? KelmarDesign.muted : KelmarDesign.nightFaint
            readonly property bool showsVersions: KelmarShell.showsVersionPair(gate.stage, gate.incomingVersion)
            // In stage checking the line appears 1.2 s late, fading in over 0.5 s.
            property bool shown: gate.stage !== "checking"

            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            opacity: shown ? 1 : 0

            Behavior on opacity {
                NumberAnimation { duration: 500; easing.type: Easing.OutCubic }
            }

            Timer {
                interval: 1200
                running: !statusLine.shown
                onTriggered: statusLine.shown = true
            }

            component StatusText: Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                color: statusLine.textColor
                font.family: "monospace"
                font.pointSize: KelmarStyle.pointSize(11)
                font.letterSpacing: 0.4
            }

            StatusText {
                visible: statusLine.showsVersions
                text: KelmarShell.currentVersion()
            }
            StatusText {
                visible: statusLine.showsVersions
                text: "\u2192"
                font.pointSize: KelmarStyle.pointSize(9)
                font.weight: KelmarStyle.weight(Font.Medium)
                Accessible.ignored: true
            }
            StatusText {
                visible: statusLine.showsVersions
                text: gate.incomingVersion
                color: gate.onPaper ? KelmarDesign.accentInk : KelmarDesign.nightInk
            }
            StatusText {
                visible: statusLine.showsVersions
                text: "·"
                opacity: 0.5
                Accessible.ignored: true
            }
            StatusText {
                text: gate.texts.status
            }
        }
    }

    GateFooter {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        lead: "Kelmar Update"
        onPaper: gate.onPaper
    }
}
