import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// A section's page in its least form, until its own screen replaces it: the section's
// name on the page area. Every page gets the gateway view's state as `gateway`.
Item {
    id: page

    // The SteamGatewayViewState: the page's values and actions.
    property var gateway: null
    property string section: ""
    property string title: ""
    default property alias extra: column.data

    objectName: "sectionPage-" + section

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 12
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: page.title
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(22)
            font.weight: Font.DemiBold
        }
    }
}
