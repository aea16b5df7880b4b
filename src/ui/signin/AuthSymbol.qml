import QtQuick
import Kelmar.UI

// A platform symbol name drawn as the icon of our own that stands for it.
KelmarIcon {
    property string systemImage: ""

    kind: KelmarStyle.symbol(systemImage) !== "" ? KelmarStyle.symbol(systemImage) : "x"
    Accessible.ignored: true
}
