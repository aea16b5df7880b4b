import QtQuick
import Kelmar.UI

// The fixed-width column beside the form: the icon, the headline and pitch, the two
// feature rows, and at the bottom the glyph row and the version, over the backdrop.
Item {
    id: brand

    property string appVersionLabel: ""
    readonly property bool dark: KelmarEnvironment.dark

    implicitWidth: 520
    implicitHeight: 760
    clip: true

    BrandBackdrop {
        anchors.fill: parent
        scope: "signIn"
    }
    Column {
        id: top
        x: 44
        y: 52
        width: brand.width - 88

        Item {
            width: 56
            height: 56
            KelmarShadow {
                anchors.fill: parent
                anchors.margins: -spread
                color: brand.dark ? Qt.rgba(0, 0, 0, 0.45) : Qt.alpha(KelmarDesign.ink, 0.18)
                radius: 18
                offsetY: 8
                cornerRadius: 13
            }
            Rectangle {
                anchors.fill: parent
                radius: 13
                color: KelmarDesign.night
                KelmarMarkView {
                    anchors.centerIn: parent
                    size: 32
                    color: KelmarDesign.tolmGlow
                }
            }
        }
        Item { width: 1; height: 38 }
        AuthText {
            objectName: "brandHeadline"
            width: parent.width
            text: KelmarStyle.heading(KelmarStyle.tr("Windows games,\non your computer."))
            size: 33
            tracking: -0.8
            lineSpacing: -1
            font.weight: KelmarStyle.weight(Font.DemiBold)
            color: brand.dark ? KelmarDesign.nightInk : KelmarDesign.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 14 }
        AuthText {
            width: Math.min(parent.width, 380)
            text: KelmarStyle.tr("Play more of the Windows-only games in your Steam library on your computer. Nothing to buy twice, no PC required.")
            size: 14
            lineSpacing: 4.2
            color: brand.dark ? KelmarDesign.nightMuted : KelmarDesign.muted
        }
        Item { width: 1; height: 34 }
        Column {
            width: parent.width
            spacing: 18
            AuthFeatureRow {
                width: parent.width
                tolm: "beak"
                title: "Set up once"
                detail: "Kelmar walks you through installing Windows Steam. After that, just open and play."
            }
            AuthFeatureRow {
                width: parent.width
                tolm: "vault"
                title: "Graphics, chosen for you"
                detail: "Kelmar picks a graphics setup for each game, so you rarely need to tweak anything."
            }
        }
    }
    Column {
        x: 44
        // Kept at the bottom, never above the content nor below the 28-point inset.
        y: Math.max(top.y + top.height, brand.height - 28 - height)
        Row {
            spacing: 13
            opacity: brand.dark ? 0.3 : 0.16
            Accessible.ignored: true
            Repeater {
                model: ["beak", "vault", "strike", "yoke", "crown", "beak"]
                TolmGlyph {
                    required property string modelData
                    tolm: modelData
                    size: 18
                    lineWidth: 1.5
                    color: brand.dark ? KelmarDesign.tolmGlow : KelmarDesign.ink
                }
            }
        }
        Item { width: 1; height: 14 }
        AuthText {
            objectName: "versionLabel"
            text: brand.appVersionLabel
            textFormat: Text.PlainText
            size: 11.5
            font.family: "monospace"
            color: brand.dark ? KelmarDesign.nightFaint : KelmarDesign.muted
            wrapMode: Text.NoWrap
        }
    }
}
