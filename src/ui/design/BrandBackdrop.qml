import QtQuick
import Kelmar.UI

// The full-window brand background: a paper or night ground, a faint grid and either
// the large sign-in watermark (`scope` "signIn") or the animated tolm field
// ("updateGate"). `clearsContentColumn` keeps a centred column that wide free of grid
// and texture, fading back over 160 points on each side.
Item {
    id: backdrop

    property string scope: "signIn"
    property real clearsContentColumn: 0
    readonly property bool dark: KelmarEnvironment.dark
    readonly property color tolmColor: dark ? KelmarDesign.tolmGlow : KelmarDesign.ink

    clip: true
    Accessible.ignored: true

    KelmarBrandGround {
        anchors.fill: parent
    }

    Item {
        id: overlay
        anchors.fill: parent

        KelmarBrandGrid {
            objectName: "brandGrid"
            anchors.fill: parent
            color: backdrop.tolmColor
            opacity: 0.05
        }
        Loader {
            anchors.fill: parent
            sourceComponent: backdrop.scope === "updateGate" ? gateField : watermark
        }
    }

    // The clearing mask: the ground painted again where the column removes the overlay.
    KelmarBrandGround {
        objectName: "contentClearing"
        anchors.fill: parent
        visible: backdrop.clearsContentColumn > 0
        // None until the backdrop has its width: the stops of a backdrop still being laid
        // out would be a picture of their own, asked for (and painted by a worker) as
        // the ground takes its size, then thrown away as the stops follow.
        clearingStops: backdrop.width > 0 ? KelmarTolms.clearingStops(backdrop.width, backdrop.clearsContentColumn) : []
    }

    Component {
        id: gateField
        TolmFieldView {
            readonly property var ranges: KelmarTolms.backdropFieldRanges(backdrop.dark)
            objectName: "gateField"
            layout: "gate.updateGate"
            color: backdrop.tolmColor
            opacityLower: ranges.opacityLower
            opacityUpper: ranges.opacityUpper
            sizeLower: ranges.sizeLower
            sizeUpper: ranges.sizeUpper
        }
    }
    Component {
        id: watermark
        Item {
            // Bottom-trailing, hanging partly beyond the corner.
            TolmWatermark {
                objectName: "signInWatermark"
                x: parent.width - width + 120
                y: parent.height - height + 200
                tolm: KelmarTolms.launchGlyph("signIn")
                size: 420
                color: backdrop.tolmColor
                strokeWidth: 1.6
                fadeFrom: Qt.point(1, 1)
                fadeTo: Qt.point(0, 0)
                tailOpacity: 0
                opacity: KelmarTolms.watermarkOpacity(backdrop.dark)
            }
        }
    }
}
