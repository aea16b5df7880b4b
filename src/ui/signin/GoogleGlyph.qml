import QtQuick
import QtQuick.Shapes
import Kelmar.UI

// The four-colour Google mark, a capital G on an 18-unit grid, fitted to the item.
Item {
    id: glyph

    implicitWidth: 16
    implicitHeight: 16
    Accessible.ignored: true

    Shape {
        width: 18
        height: 18
        scale: Math.min(glyph.width, glyph.height) / 18
        transformOrigin: Item.TopLeft
        antialiasing: true

        ShapePath {
            strokeWidth: -1
            fillColor: "#4285F4"
            PathSvg { path: "M17.64 9.2c0-.637-.057-1.251-.164-1.84H9v3.481h4.844c-.209 1.125-.843 2.078-1.796 2.717v2.258h2.908c1.702-1.567 2.684-3.874 2.684-6.615z" }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: "#34A853"
            PathSvg { path: "M9 18c2.43 0 4.467-.806 5.956-2.18l-2.908-2.259c-.806.54-1.837.86-3.048.86-2.344 0-4.328-1.584-5.036-3.711H.957v2.332A8.997 8.997 0 0 0 9 18z" }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: "#FBBC05"
            PathSvg { path: "M3.964 10.71A5.41 5.41 0 0 1 3.682 9c0-.593.102-1.17.282-1.71V4.958H.957A8.996 8.996 0 0 0 0 9c0 1.452.348 2.827.957 4.042l3.007-2.332z" }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: "#EA4335"
            PathSvg { path: "M9 3.58c1.321 0 2.508.454 3.44 1.345l2.582-2.58C13.463.891 11.426 0 9 0A8.997 8.997 0 0 0 .957 4.958L3.964 7.29C4.672 5.163 6.656 3.58 9 3.58z" }
        }
    }
}
