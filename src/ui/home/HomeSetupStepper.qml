import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One row of stones, one per setup step, with number, title and state, joined by short
// lines; drawn in the night colours. `steps`: the model's setupSteps.
RowLayout {
    id: stepper

    property var steps: []

    spacing: 12

    Repeater {
        model: stepper.steps.length * 2 - 1 > 0 ? stepper.steps.length * 2 - 1 : 0
        Item {
            id: slot
            required property int index
            readonly property bool isConnector: index % 2 === 1
            readonly property var step: stepper.steps[Math.floor(index / 2)]
            readonly property string state_: step.state
            Layout.fillWidth: !isConnector
            Layout.preferredWidth: isConnector ? 28 : 0
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: isConnector ? 1 : Math.max(42, stepBody.item ? stepBody.item.textsHeight : 0)

            Accessible.role: isConnector ? Accessible.NoRole : Accessible.StaticText
            Accessible.name: isConnector ? "" : step.accessibleName
            Accessible.ignored: isConnector

            Rectangle {
                visible: slot.isConnector
                anchors.fill: parent
                color: KelmarDesign.nightLine
            }
            // A connector is a line only; a step's stone and texts are made for steps.
            Loader {
                id: stepBody
                anchors.fill: parent
                active: !slot.isConnector
                sourceComponent: Item {
                    readonly property real textsHeight: texts.implicitHeight
                    Item {
                        id: stone
                        width: 42
                        height: 42
                        anchors.verticalCenter: parent.verticalCenter
                        KelmarShadow {
                            anchors.fill: parent
                            anchors.margins: -spread
                            visible: slot.state_ === "current"
                            color: KelmarTone.of({member: "brand", opacity: 0.45})
                            radius: 14
                            cornerRadius: 21
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 21
                            color: slot.state_ === "done" ? KelmarTone.of({member: "tolmLive", opacity: 0.14})
                                 : slot.state_ === "current" ? KelmarTone.of({member: "brand", opacity: 0.24}) : "transparent"
                        }
                        KelmarStroke {
                            anchors.fill: parent
                            cornerRadius: 21
                            lineWidth: slot.state_ === "current" ? 1.5 : 1
                            color: slot.state_ === "done" ? KelmarTone.of({member: "tolmLive", opacity: 0.45})
                                 : slot.state_ === "current" ? KelmarTone.of({member: "tolmGlow", opacity: 0.75})
                                 : KelmarDesign.nightLine
                        }
                        KelmarIcon {
                            visible: slot.state_ === "done"
                            anchors.centerIn: parent
                            kind: "check"
                            size: 16
                            color: KelmarDesign.tolmLive
                        }
                        TolmGlyph {
                            visible: slot.state_ !== "done"
                            anchors.centerIn: parent
                            tolm: slot.isConnector ? "yoke" : slot.step.tolm
                            size: 18
                            lineWidth: 1.8
                            color: slot.state_ === "current" ? KelmarDesign.nightInk
                                                             : KelmarTone.of({member: "tolmGlow", opacity: 0.4})
                        }
                    }
                    Column {
                        id: texts
                        anchors.left: stone.right
                        anchors.leftMargin: 11
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            text: slot.isConnector ? "" : slot.step.numberLine
                            textFormat: Text.PlainText
                            color: KelmarDesign.nightFaint
                            font.pointSize: KelmarStyle.pointSize(10.5)
                            font.weight: KelmarStyle.weight(Font.DemiBold)
                            font.letterSpacing: 0.6
                            font.capitalization: Font.AllUppercase
                        }
                        Text {
                            id: title
                            objectName: "stepTitle"
                            readonly property real fullSize: KelmarStyle.pointSize(13)
                            property real fittedSize: fullSize
                            property int lineLimit: 2
                            width: parent.width
                            text: KelmarStyle.heading(slot.isConnector ? "" : slot.step.title)
                            textFormat: Text.PlainText
                            color: slot.state_ === "waiting" ? KelmarDesign.nightMuted : KelmarDesign.nightInk
                            font.pointSize: fittedSize
                            font.weight: KelmarStyle.weight(Font.DemiBold)
                            wrapMode: Text.Wrap
                            maximumLineCount: lineLimit
                            elide: Text.ElideRight

                            // Qt's own fitting never shrinks wrapped text, so the largest size down
                            // to 0.82 of the full one whose two lines hold the whole title is found
                            // on a hidden copy; a title too long even then (a long compound word,
                            // or a translation of three narrow steps) takes a third line, not a
                            // cut. A word wider than the line breaks inside itself.
                            function fit() {
                                probe.maximumLineCount = 2
                                for (let scale = 1.0; scale > 0.82; scale -= 0.02) {
                                    probe.font.pointSize = fullSize * scale
                                    if (!probe.truncated) {
                                        fittedSize = probe.font.pointSize
                                        lineLimit = 2
                                        return
                                    }
                                }
                                fittedSize = fullSize * 0.82
                                lineLimit = 3
                            }
                            onTextChanged: Qt.callLater(fit)
                            onWidthChanged: Qt.callLater(fit)
                            onFullSizeChanged: Qt.callLater(fit)

                            Text {
                                id: probe
                                visible: false
                                width: title.width
                                text: title.text
                                textFormat: Text.PlainText
                                font.weight: KelmarStyle.weight(Font.DemiBold)
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
        }
    }
}
