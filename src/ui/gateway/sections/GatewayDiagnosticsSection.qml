import QtQuick
import Kelmar.UI

// The Diagnostics page's place; gateway.openHome() returns to Home, and the component
// retry (gateway.retryComponentUpdate) is offered only while Steam is stopped.
GatewaySectionPage {
    section: "diagnostics"
    title: KelmarStyle.tr("Diagnostics")
}
