import QtQuick
import QtQuick.Controls

// The Home page's scroll bar. It is its own file, and so the only part of Home that
// needs the controls module: the page makes it once its content first runs past the
// view, so a first frame that fits loads no control style.
ScrollBar {
    // The Flickable the bar scrolls.
    required property Flickable flickable

    policy: ScrollBar.AsNeeded
    // On the Flickable itself, which lays out only a bar it holds.
    Component.onCompleted: {
        parent = flickable
        flickable.ScrollBar.vertical = this
    }
}
