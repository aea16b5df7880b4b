import QtQuick
import Kelmar.UI

// The Updates page's place.
GatewaySectionPage {
    section: "updates"
    title: KelmarStyle.tr("Updates")
}
