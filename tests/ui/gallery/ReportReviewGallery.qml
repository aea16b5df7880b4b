import QtQuick
import Kelmar.UI

// The gallery's failure report review sheet over a stand-in window, with the backdrop.
Rectangle {
    id: gallery

    required property var model

    width: 820
    height: 860
    color: KelmarDesign.background

    Text {
        x: 32
        y: 28
        text: KelmarStyle.tr("Diagnostics")
        color: KelmarDesign.ink
        font.pointSize: KelmarStyle.pointSize(22)
        font.weight: Font.DemiBold
    }
    FailureReportReviewSheet {
        anchors.fill: parent
        model: gallery.model
        availableHeight: gallery.height
    }
}
