import QtQuick
import Kelmar.UI

// The application's flat button: an optional vector icon, the title and an optional
// progress indicator, in five variants and five sizes.
ButtonFace {
    id: button

    // A KelmarPrototypeIconKind name, or "" for none.
    property string icon: ""
    property string variant: "neutral"
    property string size: "regular"

    iconKind: icon
    iconLeading: true
    metrics: KelmarStyle.buttonMetrics(size)
    colors: KelmarStyle.buttonColors(variant, isDisabled, isHovered)
}
