import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The decorative layer on one page: the glyphs and the watermark, the gateway ring in
// every state, the word progress in both styles, the night surface and both backdrops,
// for the gallery test to render in both appearances.
Rectangle {
    id: page

    width: 1500
    height: 1720
    color: KelmarDesign.background

    readonly property var tolms: ["beak", "vault", "strike", "yoke", "crown"]
    readonly property var ringStates: [
        {name: "progressing", lit: 0}, {name: "progressing", lit: 3}, {name: "progressing", lit: 6},
        {name: "idle", lit: 0}, {name: "live", lit: 0}, {name: "attention", lit: 0}, {name: "dormant", lit: 0}]
    readonly property var progressValues: [undefined, 0.5, 0.55, 1.0]

    component Caption: Text {
        color: KelmarDesign.muted
        font.pointSize: KelmarStyle.pointSize(11)
    }

    ColumnLayout {
        x: 24
        y: 20
        width: page.width - 48
        spacing: 14

        Caption { text: "Tolms at 24, 48 and 72; watermark" }
        Row {
            spacing: 18
            Repeater {
                model: page.tolms
                Row {
                    required property string modelData
                    spacing: 8
                    TolmGlyph { anchors.bottom: parent.bottom; tolm: parent.modelData; size: 24; color: KelmarDesign.ink }
                    TolmGlyph { anchors.bottom: parent.bottom; tolm: parent.modelData; size: 48; color: KelmarDesign.brand }
                    TolmGlyph { anchors.bottom: parent.bottom; tolm: parent.modelData; size: 72; color: KelmarDesign.ink; lineWidth: 1.2 }
                }
            }
            TolmWatermark { tolm: "crown"; size: 120; color: KelmarDesign.ink; strokeWidth: 3 }
        }

        Caption { text: "Gateway ring: progressing 0, 3, 6; idle; live; attention; dormant" }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 240
            radius: 14
            color: KelmarDesign.night
            Row {
                anchors.centerIn: parent
                spacing: 6
                Repeater {
                    model: page.ringStates
                    TolmGatewayRing {
                        required property var modelData
                        objectName: "ring-" + modelData.name + (modelData.name === "progressing" ? "-" + modelData.lit : "")
                        ringState: modelData.name
                        lit: modelData.lit
                        diameter: 196
                        glyphSize: 21
                    }
                }
            }
        }

        Caption { text: "Word progress: none, 0.5, 0.55, 1; done — night and paper" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 20
            Rectangle {
                Layout.preferredWidth: 700
                Layout.preferredHeight: 300
                radius: 12
                color: KelmarDesign.nightFull
                Column {
                    anchors.centerIn: parent
                    spacing: 20
                    Repeater {
                        model: page.progressValues
                        TolmWordProgress {
                            required property var modelData
                            objectName: "word-night-" + (modelData === undefined ? "none" : modelData)
                            progress: modelData
                            style: "night"
                            glyphSize: 30
                            spacing: 14
                        }
                    }
                    TolmWordProgress { objectName: "word-night-done"; progress: 0.2; isDone: true; style: "night"; glyphSize: 30; spacing: 14 }
                }
            }
            Rectangle {
                Layout.preferredWidth: 700
                Layout.preferredHeight: 300
                radius: 12
                color: KelmarDesign.paper
                Column {
                    anchors.centerIn: parent
                    spacing: 20
                    Repeater {
                        model: page.progressValues
                        TolmWordProgress {
                            required property var modelData
                            objectName: "word-paper-" + (modelData === undefined ? "none" : modelData)
                            progress: modelData
                            style: "paper"
                            glyphSize: 30
                            spacing: 14
                        }
                    }
                    TolmWordProgress { objectName: "word-paper-done"; progress: 0.2; isDone: true; style: "paper"; glyphSize: 30; spacing: 14 }
                }
            }
        }

        Caption { text: "Night surfaces, with and without the field" }
        Row {
            spacing: 20
            NightSurface { objectName: "nightSurface"; width: 700; height: 200; cornerRadius: 18 }
            NightSurface { width: 400; height: 200; cornerRadius: 12; showsField: false }
        }

        Caption { text: "Brand backdrops: sign-in; update gate with a 520-point content column" }
        Row {
            spacing: 20
            BrandBackdrop { objectName: "backdrop-signIn"; width: 716; height: 560; scope: "signIn" }
            BrandBackdrop { objectName: "backdrop-updateGate"; width: 716; height: 560; scope: "updateGate"; clearsContentColumn: 520 }
        }
    }
}
