#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPaintDevice>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <memory>

class QPaintEngine;

namespace vq::reports {

// One drawing operation in device pixels, with the pen, brush and clip it was drawn with.
struct PaintRecord {
    enum Kind { Line, Rect, Polygon, Polyline, Text, Image };
    Kind kind = Line;
    int page = 0;
    QPolygonF points; // Line: two points; Polygon, Polyline: the vertices
    QRectF rect;      // Rect, Image: the target; Text: where the text sits (its bounding box)
    QPen pen;
    QBrush brush;
    QFont font;       // Text
    double emPixels = 0; // Text: the font's em height in device pixels
    QString text;
    QPointF baseline; // Text: start of the baseline
    bool clipped = false;
    QRectF clip;      // when clipped: the clip's bounding rectangle
    QImage image;
};

// A paint device that keeps what is drawn on it as a list of lines, rectangles, polygons and
// texts instead of pixels: the vector image writers turn the list into metafile records, and
// tests read the layout of a printed page from it. Curves arrive flattened into polygons.
class RecordingPaintDevice : public QPaintDevice
{
public:
    RecordingPaintDevice(QSize size, int dpi = 96);
    ~RecordingPaintDevice() override;

    QPaintEngine *paintEngine() const override;
    QSize size() const { return m_size; }
    int dpi() const { return m_dpi; }

    // The following drawing goes to a new page (for layouts that print several).
    void newPage() { ++m_page; }
    int pageCount() const { return m_page + 1; }
    int currentPage() const { return m_page; }

    const QList<PaintRecord> &records() const { return m_records; }
    void clear() { m_records.clear(); m_page = 0; }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    friend class RecordingPaintEngine;
    QSize m_size;
    int m_dpi;
    int m_page = 0;
    QList<PaintRecord> m_records;
    std::unique_ptr<QPaintEngine> m_engine;
};

} // namespace vq::reports
