pragma Singleton
import QtQuick
import Kelmar.UI

// Turns a tone of the style rules ({member, opacity}) into a colour. Reading the member
// through KelmarDesign makes every binding that calls this follow appearance changes.
QtObject {
    function of(tone) {
        if (!tone || tone.member === "clear")
            return "transparent"
        let base
        if (tone.member === "black")
            base = Qt.rgba(0, 0, 0, 1)
        else if (tone.member === "white")
            base = Qt.rgba(1, 1, 1, 1)
        else
            base = KelmarDesign[tone.member]
        return Qt.rgba(base.r, base.g, base.b, base.a * tone.opacity)
    }

    // The colour with its alpha cleared, for gradients that fade a tint out.
    function transparentOf(colour) {
        return Qt.rgba(colour.r, colour.g, colour.b, 0)
    }
}
