import QtQuick
import Kelmar.UI

// The button with a platform symbol name: the symbol of our own drawing that stands
// for it, before or after the title; progress hides it.
ButtonFace {
    id: button

    property string systemImage: ""
    property string iconPlacement: "trailing"
    property string variant: "neutral"
    property string size: "regular"

    iconKind: KelmarStyle.prototypeShowsImage(systemImage, showsProgress) ? KelmarStyle.symbol(systemImage) : ""
    iconLeading: iconPlacement === "leading"
    metrics: KelmarStyle.prototypeButtonMetrics(size)
    colors: KelmarStyle.buttonColors(variant, isDisabled, isHovered)
}
