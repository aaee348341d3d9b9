/*
 * Records painting as a list of PaintRecord values instead of pixels. The device hands Qt a
 * RecordingPaintEngine, and each of the engine's draw methods maps its geometry through the
 * painter's combined transform into device pixels, then appends one or more records to the
 * device's list. Integer overloads forward to their floating-point twins, pixmaps become images,
 * and paths become fill polygons and outline polylines, so only six kinds of record come out.
 * start() copies the current page, pen, brush and clip into every record; the engine is a friend
 * of the device and writes its page counter and record list directly.
 */
#include "RecordingPaintDevice.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextItem>

#include <cmath>

namespace vq::reports {

// Owned by its device through a unique_ptr and holding a reference back to it, so the two live and
// die together.
class RecordingPaintEngine : public QPaintEngine
{
public:
    // With every feature claimed, QPainter passes lines, paths, text and images straight to the
    // engine instead of emulating them. Each method therefore applies the painter's transform
    // itself.
    explicit RecordingPaintEngine(RecordingPaintDevice &device)
        : QPaintEngine(QPaintEngine::AllFeatures)
        , m_device(device)
    {
    }

    // Nothing to open, close or track: pen, brush, clip and transform are read from painter() at
    // each draw call, which is why updateState stays empty.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawLines(const QLineF *lines, int lineCount) override
    {
        for (int i = 0; i < lineCount; ++i) {
            PaintRecord r = start(PaintRecord::Line);
            // Both endpoints are mapped separately, so a scaled or rotated line still lands
            // exactly in device pixels.
            r.points << transform().map(lines[i].p1()) << transform().map(lines[i].p2());
            add(r);
        }
    }
    void drawLines(const QLine *lines, int lineCount) override
    {
        for (int i = 0; i < lineCount; ++i) {
            const QLineF line(lines[i]);
            drawLines(&line, 1);
        }
    }

    void drawRects(const QRectF *rects, int rectCount) override
    {
        for (int i = 0; i < rectCount; ++i) {
            // Under rotation mapRect would only give a bounding box, so the corners go out as a
            // polygon instead. QPolygonF(rect) holds five points because it closes the ring; only
            // the first four are passed.
            if (transform().isRotating()) {
                drawPolygon(QPolygonF(rects[i]).constData(), 4, OddEvenMode);
                continue;
            }
            PaintRecord r = start(PaintRecord::Rect);
            r.rect = transform().mapRect(rects[i]);
            add(r);
        }
    }
    void drawRects(const QRect *rects, int rectCount) override
    {
        for (int i = 0; i < rectCount; ++i) {
            const QRectF rect(rects[i]);
            drawRects(&rect, 1);
        }
    }

    void drawPolygon(const QPointF *points, int pointCount, PolygonDrawMode mode) override
    {
        // Only PolylineMode is kept open and unfilled. Any other mode becomes a Polygon record,
        // which has no field for the fill rule.
        PaintRecord r = start(mode == PolylineMode ? PaintRecord::Polyline : PaintRecord::Polygon);
        for (int i = 0; i < pointCount; ++i)
            r.points << transform().map(points[i]);
        if (mode == PolylineMode)
            r.brush = Qt::NoBrush;
        add(r);
    }
    void drawPolygon(const QPoint *points, int pointCount, PolygonDrawMode mode) override
    {
        QPolygonF polygon;
        for (int i = 0; i < pointCount; ++i)
            polygon << QPointF(points[i]);
        drawPolygon(polygon.constData(), pointCount, mode);
    }

    void drawPath(const QPainterPath &path) override
    {
        // A filled path becomes its fill polygons without outline, then its outline.
        const QTransform t = transform();
        // toFillPolygons(t) already applies the transform, so these polygons are in device pixels.
        // The pen is cleared so the fill carries no outline of its own.
        if (painter()->brush().style() != Qt::NoBrush) {
            for (const QPolygonF &polygon : path.toFillPolygons(t)) {
                PaintRecord r = start(PaintRecord::Polygon);
                r.points = polygon;
                r.pen = Qt::NoPen;
                add(r);
            }
        }
        if (painter()->pen().style() != Qt::NoPen) {
            // Each subpath becomes one polyline, with curves flattened into straight segments.
            for (const QPolygonF &polygon : path.toSubpathPolygons(t)) {
                PaintRecord r = start(PaintRecord::Polyline);
                r.points = polygon;
                r.brush = Qt::NoBrush;
                add(r);
            }
        }
    }

    void drawTextItem(const QPointF &p, const QTextItem &textItem) override
    {
        PaintRecord r = start(PaintRecord::Text);
        r.text = textItem.text();
        r.font = textItem.font();
        r.baseline = transform().map(p);
        // Measured on the device itself, so ascent and advance come out at the device's dpi.
        const QFontMetricsF fm(r.font, &m_device);
        // Example: a 10-point font at 96 dpi is 10 * 96 / 72 = 13.33 pixels. Under a transform
        // that scales both axes by 2, the determinant is 4 and its square root is 2, giving 26.67.
        r.emPixels = (r.font.pixelSize() > 0 ? r.font.pixelSize() : r.font.pointSizeF() * m_device.dpi() / 72.0)
                     * std::sqrt(std::abs(transform().determinant()));
        // The box starts one ascent above the baseline, is one advance wide and one font height
        // tall. It is built in painter coordinates and mapped afterwards.
        r.rect = transform().mapRect(QRectF(p.x(), p.y() - fm.ascent(), fm.horizontalAdvance(r.text), fm.height()));
        r.pen = painter()->pen();
        add(r);
    }

    void drawPixmap(const QRectF &rect, const QPixmap &pixmap, const QRectF &source) override
    {
        drawImage(rect, pixmap.toImage(), source, Qt::AutoColor);
    }
    void drawImage(const QRectF &rect, const QImage &image, const QRectF &source, Qt::ImageConversionFlags) override
    {
        PaintRecord r = start(PaintRecord::Image);
        r.rect = transform().mapRect(rect);
        // toAlignedRect rounds the source outward to whole pixels, and only that part of the image
        // is kept.
        r.image = image.copy(source.toAlignedRect());
        add(r);
    }
    void drawTiledPixmap(const QRectF &rect, const QPixmap &pixmap, const QPointF &) override
    {
        // Recorded as one image stretched over the whole rectangle rather than as tiles.
        drawImage(rect, pixmap.toImage(), QRectF(QPointF(), pixmap.size()), Qt::AutoColor);
    }

private:
    // The combined transform includes the window and viewport mapping, so records end up in device
    // pixels.
    QTransform transform() const { return painter()->combinedTransform(); }

    PaintRecord start(PaintRecord::Kind kind) const
    {
        PaintRecord r;
        r.kind = kind;
        // The page is read at draw time, so a newPage() between draw calls splits the records by
        // page.
        r.page = m_device.m_page;
        r.pen = painter()->pen();
        r.brush = painter()->brush();
        if (painter()->hasClipping()) {
            r.clipped = true;
            // Only the clip's bounding rectangle is kept; a non-rectangular clip loses its shape.
            r.clip = transform().mapRect(painter()->clipBoundingRect());
        }
        return r;
    }
    void add(const PaintRecord &r) { m_device.m_records.append(r); }

    RecordingPaintDevice &m_device;
};

RecordingPaintDevice::RecordingPaintDevice(QSize size, int dpi)
    : m_size(size)
    , m_dpi(dpi)
    , m_engine(std::make_unique<RecordingPaintEngine>(*this))
{
}

RecordingPaintDevice::~RecordingPaintDevice() = default;

QPaintEngine *RecordingPaintDevice::paintEngine() const
{
    return m_engine.get();
}

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    // Width and height are reported in device pixels, and the millimetre sizes follow from the
    // dpi.
    case PdmWidth: return m_size.width();
    case PdmHeight: return m_size.height();
    // Example: 794 pixels at 96 dpi is 794 * 25.4 / 96 = 210.08, which rounds to 210 mm.
    case PdmWidthMM: return int(std::lround(m_size.width() * 25.4 / m_dpi));
    case PdmHeightMM: return int(std::lround(m_size.height() * 25.4 / m_dpi));
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return m_dpi;
    case PdmDevicePixelRatio: return 1;
    // A device pixel ratio of 1, expressed on Qt's scaled integer form.
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return QPaintDevice::metric(metric);
    }
}

} // namespace vq::reports
