import QtQuick
import Kelmar.UI

// A small neutral KelmarButton.
KelmarButton {
    variant: "neutral"
    size: "small"
}
