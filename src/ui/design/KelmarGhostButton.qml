import QtQuick
import Kelmar.UI

// A small ghost KelmarButton.
KelmarButton {
    variant: "ghost"
    size: "small"
}
