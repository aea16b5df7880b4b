import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The Home page's night card: the hero column beside the ring, then the Steam install
// notice and the issue or report strips. A part only some states show is made while it
// shows, so the first frame builds only what is in sight.
NightCard {
    id: card

    property HomeScreenModel model
    readonly property var view: model ? model.view : ({})
    readonly property var scenarioStyle: KelmarStyle.scenario(view.scenario !== undefined ? view.scenario : "checkingSetup")

    objectName: "gatewayCard"

    RowLayout {
        id: hero
        x: 32
        width: card.width - 64
        height: implicitHeight + 60
        spacing: 20

        Column {
            id: heroColumn
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            NightStatusPill {
                objectName: "heroStatusPill"
                title: card.view.heroStatusTitle !== undefined ? card.view.heroStatusTitle : ""
                tint: KelmarTone.of(card.scenarioStyle.statusTintColor)
                showsProgress: card.scenarioStyle.showsProgress === true
            }
            Item { width: 1; height: 16 }
            CrossFadeText {
                objectName: "heroHeadline"
                width: parent.width
                text: KelmarStyle.heading(card.view.heroHeadline !== undefined ? card.view.heroHeadline : "")
                color: KelmarDesign.nightInk
                font.pointSize: KelmarStyle.pointSize(29)
                font.weight: KelmarStyle.weight(Font.DemiBold)
                font.letterSpacing: -0.66
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: subhead.visible ? 8 : 0 }
            CrossFadeText {
                id: subhead
                objectName: "heroSubhead"
                visible: text !== ""
                width: Math.min(parent.width, 440)
                text: card.view.heroSubhead !== undefined ? card.view.heroSubhead : ""
                color: KelmarDesign.nightMuted
                font.pointSize: KelmarStyle.pointSize(14.5)
                lineHeight: 1.2
            }
            // The launch track, or the stop bar.
            Item { width: 1; height: card.view.showsLaunchTrack === true ? 28 : (card.view.showsStopBar === true ? 24 : 0) }
            Loader {
                active: card.view.showsLaunchTrack === true
                visible: active
                sourceComponent: TolmStageTrack {
                    objectName: "launchTrack"
                    width: Math.min(heroColumn.width, 420)
                    titles: ["Get ready", "Start Steam", "Load window"]
                    current: card.view.launchStage !== undefined ? card.view.launchStage : 0
                }
            }
            Loader {
                active: card.view.showsStopBar === true
                visible: active
                sourceComponent: IndeterminateProgressBar {
                    objectName: "stopBar"
                    width: Math.min(heroColumn.width, 420)
                    height: 4
                    tint: KelmarDesign.tolmGlow
                    track: KelmarDesign.nightSurface
                }
            }
            // The preparation track, or the stepper.
            Item {
                width: 1
                height: card.view.showsPreparationTrack === true ? 28 : (card.view.showsSetupFlow === true ? 24 : 0)
            }
            Loader {
                active: card.view.showsPreparationTrack === true
                visible: active
                sourceComponent: TolmStageTrack {
                    objectName: "preparationTrack"
                    width: Math.min(heroColumn.width, 500)
                    titles: ["Check files", "Build Steam", "Copy files", "Finish setup"]
                    current: card.view.preparationStage !== undefined ? card.view.preparationStage : 0
                }
            }
            Loader {
                active: card.view.showsPreparationTrack !== true && card.view.showsSetupFlow === true
                visible: active
                sourceComponent: HomeSetupStepper {
                    objectName: "setupStepper"
                    width: Math.min(heroColumn.width, card.view.stepperMaximumWidth !== undefined ? card.view.stepperMaximumWidth : 520)
                    steps: card.view.setupSteps !== undefined ? card.view.setupSteps : []
                }
            }
            // The primary row, made when it first shows (Home's first frame mostly has
            // none) and kept from then on, so a button that hides while it holds the
            // keyboard hides as any control does rather than going.
            Item { width: 1; height: card.view.showsHeroPrimaryButton === true ? 24 : 0 }
            Loader {
                id: primaryRow
                readonly property bool shown: card.view.showsHeroPrimaryButton === true
                active: false
                visible: shown
                onShownChanged: if (shown) active = true
                Component.onCompleted: if (shown) active = true
                sourceComponent: primaryRowComponent
            }
        }
        TolmGatewayRing {
            Layout.alignment: Qt.AlignVCenter
            ringState: card.view.ringState !== undefined ? card.view.ringState : "dormant"
            lit: card.view.ringLit !== undefined ? card.view.ringLit : 0
            diameter: 196
            glyphSize: 21
        }
    }

    Column {
        id: notices
        width: card.width

        Loader {
            active: card.view.showsSteamInstallNotice === true
            visible: active
            width: parent.width
            sourceComponent: steamInstallNotice
        }
        Loader {
            active: card.view.showsIssueStrip === true
            visible: active
            width: parent.width
            sourceComponent: NightNoticeStrip {
                objectName: "issueStrip"
                icon: "warn"
                title: "Issue detected."
                message: "A diagnostic signal appeared in this session. Kelmar will ask before sending a private support report when you stop Steam."
                tone: "warning"
                bottomCornerRadius: card.view.showsPendingSteamSessionReport === true ? 0 : card.cornerRadius
            }
        }
        Loader {
            active: card.view.showsPendingSteamSessionReport === true
            visible: active
            width: parent.width
            sourceComponent: NightNoticeStrip {
                objectName: "reportStrip"
                bottomCornerRadius: card.cornerRadius
                icon: "doc"
                title: "Report ready"
                message: "A private support report is ready. Review the redacted details before sending it."
                tone: "info"
                NightStripButton {
                    objectName: "reviewReportButton"
                    title: "Review report"
                    icon: "upload"
                    onAction: card.model.reviewFailureReport()
                }
            }
        }
    }

    Component {
        id: primaryRowComponent
        Row {
            objectName: "primaryRow"
            spacing: 12
            NightButton {
                objectName: "primaryButton"
                title: card.view.primaryTitle !== undefined ? card.view.primaryTitle : ""
                icon: card.view.primaryIcon !== undefined ? card.view.primaryIcon : ""
                variant: card.view.primaryProminent === true ? "light" : "glass"
                showsProgress: card.view.primaryShowsProgress === true
                onAction: card.model.pressPrimary()
            }
            Rectangle {
                visible: card.view.showsReturnHint === true
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                radius: 7
                color: KelmarDesign.nightSurface
                border.color: KelmarDesign.nightLine
                border.width: 1
                Accessible.ignored: true
                Text {
                    anchors.centerIn: parent
                    text: "\u21A9"
                    color: KelmarDesign.nightFaint
                    font.family: "monospace"
                    font.pointSize: KelmarStyle.pointSize(12)
                    font.weight: KelmarStyle.weight(Font.Medium)
                }
            }
            Loader {
                active: card.view.showsViewDetails === true
                visible: active
                sourceComponent: NightButton {
                    objectName: "viewDetailsButton"
                    title: "View details"
                    variant: "glass"
                    onAction: card.model.viewFailureDetails()
                }
            }
            Loader {
                active: card.view.showsSessionStats === true
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Row {
                    objectName: "sessionStats"
                    leftPadding: 10
                    spacing: 20
                    Text {
                        text: card.view.sessionRunning !== undefined ? card.view.sessionRunning : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.nightFaint
                        font.pointSize: KelmarStyle.pointSize(12.5)
                    }
                    Text {
                        visible: text !== ""
                        text: card.view.sessionMemory !== undefined ? card.view.sessionMemory : ""
                        textFormat: Text.PlainText
                        color: KelmarDesign.nightFaint
                        font.pointSize: KelmarStyle.pointSize(12.5)
                    }
                }
            }
        }
    }

    Component {
        id: steamInstallNotice
        Item {
            objectName: "steamInstallNotice"
            implicitHeight: installText.implicitHeight + 28
            Rectangle {
                width: parent.width
                height: 1
                color: KelmarDesign.nightLine
            }
            Text {
                id: installText
                x: 32
                y: 14
                width: parent.width - 64
                // Rich text, whose own layout tells where its link lies; it takes its link
                // colour from a style sheet.
                text: card.view.steamInstallNotice !== undefined
                      ? "<style>a { color: " + KelmarDesign.tolmGlow + "; }</style>" + card.view.steamInstallNotice : ""
                textFormat: Text.RichText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: KelmarDesign.nightMuted
                font.pointSize: KelmarStyle.pointSize(11)
                onLinkActivated: function(link) { card.model.openLink(link) }
                // The link's control draws nothing at rest (its ring shows with the
                // keyboard), and making it and reading its words' boxes cost Home's first
                // frame more than the rest of the notice: it is made once the first frame
                // that holds the notice is out, in the same place on the Tab path.
                Loader {
                    id: linkControls
                    anchors.fill: parent
                    active: false
                    sourceComponent: TextLinkControls {
                        target: installText
                        onNightSurface: true
                        onOpened: link => card.model.openLink(link)
                    }
                }
                FrameHandOver {
                    id: linksDue
                    window: installText.Window.window
                    onHandedOver: linkControls.active = true
                }
                Component.onCompleted: linksDue.start()
            }
        }
    }
}
