import QtQuick
import Kelmar.UI

// A tolm glyph being engraved: traced in 1.3 s, flashing, fading, with sparks flying
// from the pen; every frame is a function of the frame clock's time alone.
Item {
    id: engraving

    property string tolm: "yoke"
    property real size: 16
    // Seconds since 2001-01-01, from the track's frame clock.
    property real seconds: 0

    readonly property var frame: NightStyle.engravingFrame(tolm, size, seconds)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    onFrameChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        objectName: "engravingCanvas"
        x: (engraving.width - width) / 2
        y: (engraving.height - height) / 2
        width: 40
        height: 40
        renderTarget: Canvas.Image
        onPaint: {
            const ctx = getContext("2d")
            const f = engraving.frame
            ctx.reset()
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.miterLimit = 10
            ctx.lineWidth = f.lineWidth
            const stroke = function(lines, colour) {
                ctx.strokeStyle = colour
                ctx.beginPath()
                for (const line of lines) {
                    if (line.length === 0) continue
                    ctx.moveTo(line[0].x, line[0].y)
                    for (let i = 1; i < line.length; ++i) ctx.lineTo(line[i].x, line[i].y)
                }
                ctx.stroke()
            }
            const glow = KelmarDesign.tolmGlow
            const ink = KelmarDesign.nightInk
            stroke(f.whole, Qt.rgba(glow.r, glow.g, glow.b, 0.28))
            ctx.shadowColor = Qt.rgba(glow.r, glow.g, glow.b, f.fade * (0.6 + 0.4 * f.flash))
            ctx.shadowBlur = 2 + 3 * f.flash
            stroke(f.traced, Qt.rgba(ink.r, ink.g, ink.b, f.fade))
            ctx.shadowBlur = 0
            for (const spark of f.sparks) {
                ctx.fillStyle = Qt.rgba(ink.r, ink.g, ink.b, spark.opacity)
                ctx.beginPath()
                ctx.arc(spark.x, spark.y, spark.radius, 0, 2 * Math.PI)
                ctx.fill()
                ctx.fillStyle = Qt.rgba(glow.r, glow.g, glow.b, spark.opacity * 0.35)
                ctx.beginPath()
                ctx.arc(spark.x, spark.y, 2 * spark.radius, 0, 2 * Math.PI)
                ctx.fill()
            }
        }
    }
}
