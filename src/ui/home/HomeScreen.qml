import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The Home page: the gateway card (status, headline, tracks, stepper, primary row and
// notices), then the setup skeleton, the Apple step card, the ready notice or the
// update strip, then the recently played games. Every decision comes from `model`.
Item {
    id: screen

    property HomeScreenModel model: HomeScreenModel {}
    readonly property var view: model ? model.view : ({})
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion
    // True while a sheet, dialog or alert covers the page: Return is then the overlay's.
    readonly property bool covered: KeyboardOverlay.covered

    objectName: "homeScreen"
    Accessible.role: Accessible.Pane
    Accessible.name: KelmarStyle.tr("Home")

    Component.onCompleted: {
        if (!model) return
        model.setReduceMotion(reduceMotion)
        model.appeared()
    }
    onReduceMotionChanged: if (model) model.setReduceMotion(reduceMotion)

    Rectangle {
        anchors.fill: parent
        color: KelmarDesign.background
    }
    AnnouncementRegion {}

    // The Return key presses the primary button while its action is prominent.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !screen.covered && screen.view.showsHeroPrimaryButton === true && screen.view.primaryProminent === true
        onActivated: if (screen.model) screen.model.pressPrimary()
    }

    // The scroll bar draws nothing at rest, and nothing of it while the page fits: it is
    // made once the first frame is out and the page runs past the view, and kept.
    Loader {
        id: scrollBar
        readonly property bool needed: framed && scroller.height > 0 && scroller.contentHeight > scroller.height
        property bool framed: false
        active: false
        onNeededChanged: if (needed) active = true
        sourceComponent: HomeScrollBar { flickable: scroller }
        FrameHandOver {
            id: firstFrame
            window: screen.Window.window
            onHandedOver: scrollBar.framed = true
        }
        Component.onCompleted: firstFrame.start()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.height + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: page
            objectName: "homeColumn"
            x: Math.max(56, (scroller.width - width) / 2)
            y: 28
            width: Math.min(880, Math.max(0, scroller.width - 112))
            spacing: 0

            move: Transition {
                enabled: !screen.reduceMotion
                NumberAnimation {
                    properties: "y"
                    duration: 450
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.2, 0.8, 0.2, 1.0, 1, 1]
                }
            }

            GatewayCard {
                width: page.width
                model: screen.model
            }

            // At most one of the sections under the card.
            HomeSection {
                width: page.width
                shown: screen.view.showsSetupSkeleton === true
                gap: 16
                moves: screen.view.transitionMoves === true
                HomeSetupSkeleton {
                    objectName: "setupSkeleton"
                    width: page.width
                }
            }
            HomeSection {
                width: page.width
                shown: screen.view.showsSetupSkeleton !== true && screen.view.showsSetupCard === true
                gap: 22
                moves: screen.view.transitionMoves === true
                HomeSetupStepCard {
                    objectName: "appleStepCard"
                    width: page.width
                    title: "Download it from Apple and open it"
                    detail: "Just download this file and open it. Kelmar installs it for you, with nothing to copy or drag."
                    HomeGuideSteps {
                        width: parent.width
                        steps: screen.model ? screen.model.guideSteps() : []
                        completed: screen.view.appleSourceFound === true
                        model: screen.model
                    }
                    Item { width: 1; height: 18 }
                    AppleGraphicsSetupStatus {
                        width: parent.width
                        model: screen.model
                    }
                }
            }
            HomeSection {
                width: page.width
                shown: screen.view.showsSetupSkeleton !== true && screen.view.showsSetupCard !== true
                       && screen.view.showsEjectNotice === true
                gap: 16
                moves: screen.view.transitionMoves === true
                Item {
                    objectName: "appleReadyNotice"
                    width: page.width
                    implicitHeight: readyRow.implicitHeight + 24
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: KelmarDesign.okSoft
                    }
                    RowLayout {
                        id: readyRow
                        anchors.fill: parent
                        anchors.margins: 12
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 10
                        KelmarIcon {
                            Layout.alignment: Qt.AlignTop
                            kind: "check"
                            size: 14
                            color: KelmarDesign.ok
                        }
                        Text {
                            Layout.fillWidth: true
                            text: KelmarStyle.tr("Apple graphics support is ready. You can now eject the disk: click \u23CF next to it in the file manager's sidebar, or right-click it and choose Eject.")
                            color: KelmarDesign.okInk
                            font.pointSize: KelmarStyle.pointSize(12.5)
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
            HomeSection {
                width: page.width
                shown: screen.view.showsSetupSkeleton !== true && screen.view.showsSetupCard !== true
                       && screen.view.showsEjectNotice !== true && screen.view.showsAppleGraphicsUpdate === true
                gap: 16
                moves: screen.view.transitionMoves === true
                AppleGraphicsUpdateStrip {
                    objectName: "appleGraphicsUpdateStrip"
                    width: page.width
                    model: screen.model
                }
            }
            HomeSection {
                width: page.width
                shown: screen.view.hasRecentGames === true
                gap: 26
                moves: screen.view.transitionMoves === true
                HomeRecentGamesRow {
                    objectName: "recentGamesRow"
                    width: page.width
                    games: screen.model ? screen.model.recentGames : []
                    model: screen.model
                }
            }
        }
    }
}
