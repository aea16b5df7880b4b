import QtQuick
import Kelmar.UI

// A dialog button in four variants; progress puts a small spinner before the title and
// hides the symbol.
ButtonFace {
    id: button

    property string systemImage: ""
    property string iconPlacement: "leading"
    property string variant: "neutral"

    iconKind: !showsProgress && systemImage !== "" ? KelmarStyle.symbol(systemImage) : ""
    iconLeading: iconPlacement === "leading"
    progressFirst: true
    progressSize: 12
    singleLine: true
    metrics: KelmarStyle.sheetButtonMetrics()
    colors: KelmarStyle.sheetButtonColors(variant, isDisabled, isHovered)
}
