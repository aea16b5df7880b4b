import QtQuick
import Kelmar.UI

// The advisory card of every kind: `contents` are the cards' contents the test built,
// `showsOpenGame` whether each has the upper button (as the application shows it),
// laid out three in a row.
Rectangle {
    id: page

    property var contents: []
    property var showsOpenGame: []

    width: 3 * 460 + 40
    height: grid.height + 80
    color: KelmarDesign.background

    Grid {
        id: grid
        x: 40
        y: 40
        columns: 3
        spacing: 40
        Repeater {
            model: page.contents.length
            CompatibilityAdvisoryCard {
                required property int index
                content: page.contents[index]
                showsOpenGame: page.showsOpenGame[index]
            }
        }
    }
}
