import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The banner's buttons in their fixed order (secondary actions, Cancel, the primary):
// one row when it fits the offered width, else a trailing-aligned column where long
// titles wrap.
Item {
    id: group

    // Each {kind, title, icon, variant, isDisabled, showsProgress}; kind "cancel" is Cancel.
    property var actions: []
    property real availableWidth: 10000
    readonly property real rowWidth: measure.implicitWidth
    readonly property bool stacked: rowWidth > availableWidth

    signal action(string kind)
    signal cancel()

    implicitWidth: stacked ? column.implicitWidth : rowWidth
    implicitHeight: stacked ? column.implicitHeight : measure.implicitHeight

    component ActionButton: NightButton {
        required property var modelData
        title: modelData.title
        icon: modelData.icon
        variant: modelData.variant
        isDisabled: modelData.isDisabled
        showsProgress: modelData.showsProgress
        wrapsTitle: true
        objectName: "launchAction-" + modelData.kind
        onAction: modelData.kind === "cancel" ? group.cancel() : group.action(modelData.kind)
    }

    Row {
        id: measure
        visible: !group.stacked
        spacing: 10
        Repeater {
            model: group.actions
            ActionButton { anchors.verticalCenter: parent ? parent.verticalCenter : undefined }
        }
    }
    ColumnLayout {
        id: column
        visible: group.stacked
        width: Math.min(group.availableWidth, implicitWidth)
        anchors.right: parent.right
        spacing: 10
        Repeater {
            model: group.stacked ? group.actions : []
            ActionButton { Layout.alignment: Qt.AlignRight; Layout.maximumWidth: group.availableWidth }
        }
    }
}
