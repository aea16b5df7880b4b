import QtQuick
import Kelmar.UI

// The hidden live status item that carries the latest announcement to assistive
// technologies: a screen places one, and Announcements.post names it.
Item {
    objectName: "announcementRegion"
    width: 1
    height: 1
    opacity: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: Announcements.text
}
