import QtQuick
import Kelmar.UI

// A row of round stones, one per stage, joined by a thread filled up to the current
// stone with a sweep gliding along it; the current stone engraves its glyph. Titles are
// string-table keys. With reduced motion nothing moves.
Item {
    id: track

    property var titles: []
    property int current: 0
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion
    readonly property var model: NightStyle.stageTrack(titles, current, width, reduceMotion)
    property real seconds: NightStyle.frameSeconds()

    implicitHeight: 36 + 10 + 16
    Accessible.role: Accessible.StaticText
    Accessible.name: model.label

    FrameAnimation {
        running: !track.reduceMotion && track.visible
        onTriggered: track.seconds = NightStyle.frameSeconds()
    }

    // The thread, from the first stone's centre.
    Item {
        x: 18
        y: 17
        Rectangle {
            width: track.model.railWidth
            height: 2
            radius: 1
            color: KelmarDesign.nightSurface
        }
        Rectangle {
            width: track.model.filled
            height: 2
            radius: 1
            color: KelmarDesign.tolmGlow
        }
        Item {
            visible: track.model.sweeps
            width: track.model.filled
            height: 3
            y: -0.5
            clip: false
            Rectangle {
                objectName: "threadSweep"
                x: NightStyle.sweepOffset(track.model.filled, track.seconds)
                width: 34
                height: 3
                radius: 1.5
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: KelmarTone.transparentOf(KelmarDesign.nightInk) }
                    GradientStop { position: 0.5; color: KelmarDesign.nightInk }
                    GradientStop { position: 1; color: KelmarTone.transparentOf(KelmarDesign.nightInk) }
                }
            }
        }
    }

    Row {
        width: track.width
        Repeater {
            model: track.model.stages
            Item {
                id: stage
                required property var modelData
                readonly property string state_: modelData.state
                width: track.width / Math.max(1, track.model.stages.length)
                height: track.implicitHeight
                Item {
                    id: stone
                    width: 36
                    height: 36
                    KelmarShadow {
                        anchors.fill: parent
                        anchors.margins: -spread
                        visible: stage.state_ !== "upcoming"
                        color: stage.state_ === "done" ? KelmarTone.of({member: "tolmGlow", opacity: 0.35})
                                                       : KelmarTone.of({member: "brand", opacity: 0.55})
                        radius: stage.state_ === "done" ? 7 : 10
                        cornerRadius: 18
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: KelmarDesign.night
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: stage.state_ === "done" ? KelmarTone.of({member: "tolmGlow", opacity: 0.12})
                             : stage.state_ === "current" ? KelmarTone.of({member: "brand", opacity: 0.28})
                             : "transparent"
                    }
                    KelmarStroke {
                        anchors.fill: parent
                        cornerRadius: 18
                        lineWidth: 1.5
                        color: stage.state_ === "done" ? KelmarDesign.tolmGlow
                             : stage.state_ === "current" ? KelmarTone.of({member: "tolmGlow", opacity: 0.8})
                             : KelmarDesign.nightLine
                    }
                    TolmGlyph {
                        visible: stage.state_ !== "current" || track.reduceMotion
                        anchors.centerIn: parent
                        tolm: stage.modelData.tolm
                        size: 16
                        lineWidth: 1.8
                        color: stage.state_ === "done" ? KelmarDesign.tolmGlow
                             : stage.state_ === "current" ? KelmarDesign.nightInk
                             : KelmarTone.of({member: "tolmGlow", opacity: 0.35})
                    }
                    Loader {
                        active: stage.state_ === "current" && !track.reduceMotion
                        anchors.centerIn: parent
                        sourceComponent: TolmEngraving {
                            tolm: stage.modelData.tolm
                            size: 16
                            seconds: track.seconds
                        }
                    }
                }
                Text {
                    y: 46
                    width: parent.width - 8
                    text: stage.modelData.title
                    textFormat: Text.PlainText
                    color: stage.state_ === "current" ? KelmarDesign.nightInk
                         : stage.state_ === "done" ? KelmarDesign.nightMuted : KelmarDesign.nightFaint
                    font.pointSize: KelmarStyle.pointSize(12)
                    font.weight: stage.state_ === "current" ? KelmarStyle.weight(Font.DemiBold) : Font.Normal
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: KelmarStyle.pointSize(12 * 0.8)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
    }
}
