import QtQuick
import Kelmar.UI

// The Library page's place; it reads gateway.compatibilityRefreshRequestID,
// compatibilityRootRequestID and pendingGameAppID (set back to null once handled).
GatewaySectionPage {
    section: "compatibility"
    title: KelmarStyle.tr("Library")
}
