import QtQuick
import Kelmar.UI

// An optional section of the Home page with its distance to the section above; it
// fades in and out, moving 6 points up as it goes unless motion is reduced. Its content
// is made when it is first to be seen and let go of once it has faded out, so a page
// that shows one of the sections does not build the others.
Item {
    id: section

    property bool shown: false
    property real gap: 16
    property bool moves: true
    default property Component content

    visible: opacity > 0
    opacity: shown ? 1 : 0
    implicitHeight: shown ? gap + body.childrenRect.height : 0
    height: implicitHeight
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    Item {
        id: body
        y: section.gap + (section.shown || !section.moves ? 0 : -6)
        width: section.width
        height: childrenRect.height
        Behavior on y { enabled: section.moves; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Loader {
            active: section.shown || section.visible
            sourceComponent: section.content
        }
    }
}
