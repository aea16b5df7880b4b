import QtQuick
import QtQuick.Controls

// The Home page's scroll bar, made apart from the page: the page makes it once its
// first frame is out and its content runs past the view, so that frame makes no
// control of the style.
ScrollBar {
    // The Flickable the bar scrolls, or null (a bar of nothing).
    property Flickable flickable: null

    policy: ScrollBar.AsNeeded
    // On the Flickable itself, which lays out only a bar it holds.
    Component.onCompleted: {
        if (!flickable) return
        parent = flickable
        flickable.ScrollBar.vertical = this
    }
}
