// Enhanced metafiles through libuemf, which builds every record and keeps the object table.
#include "Error.h"
#include "Metafile.h"

#include <QFontMetricsF>

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <uemf.h>
}

namespace vq::reports {

using namespace metafile;

namespace {

// Only red, green and blue go into the COLORREF, so any alpha of the colour is dropped here.
U_COLORREF Ref(const QColor &c)
{
    return colorref3_set(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// Rounds to the nearest integer (halves away from zero) and pins the result to a signed 16-bit
// coordinate, as the 16-bit polygon records need: 40000.4 becomes 32767 and -12.5 becomes -13.
int16_t Clamp16(double v)
{
    return int16_t(std::clamp<long>(std::lround(v), -32768, 32767));
}

// Widens a floating rectangle outward to whole pixels so it still covers the shape: left 0.5, top
// 1.2, width 10, height 3 gives the box from 0, 1 to 11, 5.
U_RECTL Rectl(const QRectF &r)
{
    return rectl_set(pointl_set(int32_t(std::floor(r.left())), int32_t(std::floor(r.top()))),
                     pointl_set(int32_t(std::ceil(r.right())), int32_t(std::ceil(r.bottom()))));
}

// Turns the first page of recorded paint operations into EMF records through libuemf. The libuemf
// track (m_et) and handle table (m_eht) live as long as the builder; a pen, brush or font is
// created only when a record needs one different from the one selected. EnhancedMetafile makes one
// builder per picture and calls build() once on it.
class EmfBuilder
{
public:
    // Both libuemf structures are set up here; if either fails, vq::Error is raised before any
    // record is written.
    explicit EmfBuilder(const RecordingPaintDevice &picture)
        : m_picture(picture)
    {
        // libuemf writes the finished file through a stdio stream; the stream is swapped for
        // one in memory before the end, so the file named here is never written.
        if (emf_start("/dev/null", 1 << 16, 1 << 16, &m_et) != 0 || emf_htable_create(128, 128, &m_eht) != 0)
            throw Error(QStringLiteral("The picture could not be converted to an enhanced metafile."));
    }
    // Frees whatever libuemf state exists, also when build() threw part way.
    ~EmfBuilder()
    {
        if (m_et)
            emf_free(&m_et);
        if (m_eht)
            emf_htable_free(&m_eht);
    }

    // Writes the header and default drawing state, then the records of each paint record of page
    // 0, deletes the objects still alive, writes the end record and collects the file from a
    // memory stream. At 96 dpi and 800 by 600 pixels a pixel is 0.26458 mm, so the frame is 21167
    // by 15875 hundredths of a millimetre and the millimetre size 212 by 159.
    QByteArray build()
    {
        const QSize size = m_picture.size();
        const double mmPerPixel = 25.4 / m_picture.dpi();
        // The bounds are inclusive pixel coordinates, hence the minus one.
        const U_RECTL bounds = rectl_set(pointl_set(0, 0), pointl_set(size.width() - 1, size.height() - 1));
        const U_RECTL frame = rectl_set(pointl_set(0, 0), pointl_set(int32_t(std::lround(size.width() * mmPerPixel * 100)),
                                                                      int32_t(std::lround(size.height() * mmPerPixel * 100))));
        const U_SIZEL device = sizel_set(size.width(), size.height());
        const U_SIZEL millimetres =
            sizel_set(int32_t(std::lround(size.width() * mmPerPixel)), int32_t(std::lround(size.height() * mmPerPixel)));
        append(U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, device, millimetres, 0));
        append(U_EMRSETMAPMODE_set(U_MM_TEXT));
        append(U_EMRSETBKMODE_set(U_TRANSPARENT));
        append(U_EMRSETPOLYFILLMODE_set(U_WINDING));
        // Baseline alignment lets each text record be placed at its recorded baseline point.
        append(U_EMRSETTEXTALIGN_set(U_TA_BASELINE));

        for (const PaintRecord &r : m_picture.records()) {
            if (r.page != 0)
                continue;
            draw(r);
        }
        // The objects still selected are deleted before the end record so no created object is
        // left undeleted in the file.
        release(m_pen);
        release(m_brush);
        release(m_font);
        append(U_EMREOF_set(0, nullptr, m_et));

        char *memory = nullptr;
        size_t length = 0;
        // open_memstream grows a buffer as the file is written; memory and length are valid once
        // the stream is closed, which emf_finish does.
        FILE *stream = open_memstream(&memory, &length);
        if (!stream)
            throw Error(QStringLiteral("The enhanced metafile could not be written to memory."));
        // The stream emf_start opened on /dev/null is closed and replaced by the memory stream
        // before anything is flushed to it.
        std::fclose(m_et->fp);
        m_et->fp = stream;
        const int finished = emf_finish(m_et, m_eht); // closes the stream
        // The bytes are copied out and the buffer freed even when finishing failed; only then is
        // the failure reported.
        QByteArray bytes(memory, qsizetype(length));
        std::free(memory);
        if (finished != 0)
            throw Error(QStringLiteral("The enhanced metafile could not be finished."));
        return bytes;
    }

private:
    // With U_REC_FREE libuemf takes the record and frees it, so callers never free what they pass
    // here. A null record, which the libuemf builders return when they fail, raises vq::Error like
    // a failed append.
    void append(char *record)
    {
        if (!record || emf_append(reinterpret_cast<U_ENHMETARECORD *>(record), m_et, U_REC_FREE) != 0)
            throw Error(QStringLiteral("A record of the enhanced metafile could not be built."));
    }

    // Deletes a created object and zeroes its handle, so releasing twice or releasing 0 writes
    // nothing.
    void release(uint32_t &handle)
    {
        if (handle)
            append(deleteobject_set(&handle, m_eht));
        handle = 0;
    }

    // Reuses the selected pen when the key matches: the colour name plus the rounded width, e.g.
    // "#1c5d792" for that blue at width 2, or "none" when there is no colour. Otherwise the new
    // pen is created and selected before the old one is deleted, so the old object is no longer
    // selected when its delete record comes.
    void selectPen(const QPen &pen)
    {
        const QColor colour = PenColour(pen);
        const QString key = colour.isValid() ? colour.name() + QString::number(PenWidth(pen)) : QStringLiteral("none");
        if (m_pen && key == m_penKey)
            return;
        uint32_t handle = 0;
        if (colour.isValid()) {
            // A geometric pen keeps its width in logical units (a cosmetic one is one pixel wide).
            PU_EXTLOGPEN logPen = extlogpen_set(U_PS_GEOMETRIC | U_PS_SOLID | U_PS_ENDCAP_ROUND | U_PS_JOIN_ROUND,
                                                uint32_t(PenWidth(pen)), U_BS_SOLID, Ref(colour), 0, 0, nullptr);
            if (!logPen)
                throw Error(QStringLiteral("A pen of the enhanced metafile could not be built."));
            char *record = extcreatepen_set(&handle, m_eht, nullptr, 0, nullptr, logPen);
            std::free(logPen);
            append(record);
        } else {
            // A null pen, so shapes without an outline draw only their fill.
            append(createpen_set(&handle, m_eht, logpen_set(U_PS_NULL, point32_set(1, 0), colorref3_set(0, 0, 0))));
        }
        append(selectobject_set(handle, m_eht));
        release(m_pen);
        m_pen = handle;
        m_penKey = key;
    }

    void selectBrush(const QBrush &brush)
    {
        const QColor colour = SolidColour(brush);
        const QString key = colour.isValid() ? colour.name() : QStringLiteral("none");
        if (m_brush && key == m_brushKey)
            return;
        uint32_t handle = 0;
        // The key is the colour name alone, so consecutive records of the same fill colour reuse
        // one brush; no colour gives a null brush.
        const U_LOGBRUSH logBrush = colour.isValid() ? logbrush_set(U_BS_SOLID, Ref(colour), 0)
                                                     : logbrush_set(U_BS_NULL, colorref3_set(0, 0, 0), 0);
        append(createbrushindirect_set(&handle, m_eht, logBrush));
        append(selectobject_set(handle, m_eht));
        release(m_brush);
        m_brush = handle;
        m_brushKey = key;
    }

    void selectFont(const PaintRecord &r)
    {
        // The height is at least one pixel and is passed negated, which in a LOGFONT asks for the
        // character (em) height rather than the cell height. Bold upright Arial at 12 px gives the
        // key "Arial12bn".
        const int height = std::max(1, int(std::lround(r.emPixels)));
        const QString key = r.font.family() + QString::number(height) + (r.font.bold() ? u'b' : u'n')
                            + (r.font.italic() ? u'i' : u'n');
        if (m_font && key == m_fontKey)
            return;
        // The face name field holds 32 UTF-16 units: at most 31 of the family and zero padding, so
        // the name always ends in a terminator.
        std::u16string face = r.font.family().left(31).toStdU16String();
        face.resize(32, u'\0');
        const U_LOGFONT logFont =
            logfont_set(-height, 0, 0, 0, r.font.bold() ? U_FW_BOLD : U_FW_NORMAL, r.font.italic() ? 1 : 0, 0, 0,
                        U_DEFAULT_CHARSET, U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY,
                        U_DEFAULT_PITCH | U_FF_SWISS, reinterpret_cast<uint16_t *>(face.data()));
        uint32_t handle = 0;
        append(extcreatefontindirectw_set(&handle, m_eht, reinterpret_cast<const char *>(&logFont), nullptr));
        append(selectobject_set(handle, m_eht));
        release(m_font);
        m_font = handle;
        m_fontKey = key;
    }

    // Text records select a font and set the text colour, black when the pen has none; the other
    // kinds select a pen and a brush. Image records write nothing.
    void draw(const PaintRecord &r)
    {
        if (r.kind == PaintRecord::Image)
            return; // a vector picture of a chart has none worth keeping
        if (r.kind == PaintRecord::Text) {
            if (r.text.isEmpty())
                return;
            selectFont(r);
            const QColor colour = PenColour(r.pen).isValid() ? PenColour(r.pen) : QColor(Qt::black);
            append(U_EMRSETTEXTCOLOR_set(Ref(colour)));
        } else {
            selectPen(r.pen);
            // Lines and polylines get a null brush so open shapes are never filled.
            selectBrush(r.kind == PaintRecord::Line || r.kind == PaintRecord::Polyline ? QBrush() : r.brush);
        }
        // Objects are selected before SaveDC so that RestoreDC, which pops this saved state,
        // leaves selected the same objects the builder tracks; the clip thus applies to this
        // record only.
        if (r.clipped) {
            append(U_EMRSAVEDC_set());
            append(U_EMRINTERSECTCLIPRECT_set(Rectl(r.clip)));
        }
        switch (r.kind) {
        case PaintRecord::Line:
        case PaintRecord::Polyline:
        case PaintRecord::Polygon: {
            // Points are clamped to 16 bits and fewer than two give no record; the bounding box
            // comes from the unclamped points.
            std::vector<U_POINT16> points;
            for (const QPointF &p : r.points)
                points.push_back(point16_set(Clamp16(p.x()), Clamp16(p.y())));
            if (points.size() >= 2) {
                const U_RECTL box = Rectl(r.points.boundingRect());
                append(r.kind == PaintRecord::Polygon ? U_EMRPOLYGON16_set(box, uint32_t(points.size()), points.data())
                                                      : U_EMRPOLYLINE16_set(box, uint32_t(points.size()), points.data()));
            }
            break;
        }
        case PaintRecord::Rect:
            append(U_EMRRECTANGLE_set(Rectl(r.rect)));
            break;
        case PaintRecord::Text: {
            std::u16string text = r.text.toStdU16String();
            QFont font = r.font;
            font.setPixelSize(std::max(1, int(std::lround(r.emPixels))));
            const QFontMetricsF fm(font);
            // One advance per UTF-16 unit, matching the count passed to emrtext_set, measured with
            // the font at the recorded em size so the spacing follows Qt's layout.
            std::vector<uint32_t> dx;
            for (const QChar c : r.text)
                dx.push_back(uint32_t(std::max(0L, std::lround(fm.horizontalAdvance(c)))));
            char *emrText = emrtext_set(pointl_set(int32_t(std::lround(r.baseline.x())), int32_t(std::lround(r.baseline.y()))),
                                        uint32_t(text.size()), 2, text.data(), U_ETO_NONE, rectl_set(pointl_set(0, 0), pointl_set(-1, -1)),
                                        dx.data());
            if (!emrText)
                throw Error(QStringLiteral("A text of the enhanced metafile could not be built."));
            char *record = U_EMREXTTEXTOUTW_set(Rectl(r.rect), U_GM_COMPATIBLE, 1.0f, 1.0f, reinterpret_cast<PU_EMRTEXT>(emrText));
            std::free(emrText);
            append(record);
            break;
        }
        case PaintRecord::Image:
            break;
        }
        if (r.clipped)
            append(U_EMRRESTOREDC_set(-1));
    }

    const RecordingPaintDevice &m_picture;
    EMFTRACK *m_et = nullptr;
    EMFHANDLES *m_eht = nullptr;
    // Handles of the pen, brush and font now selected, 0 when none; the keys describe them and
    // decide reuse.
    uint32_t m_pen = 0, m_brush = 0, m_font = 0;
    QString m_penKey, m_brushKey, m_fontKey;
};

} // namespace

// The builder is a temporary, so its destructor frees the libuemf state whether build returns or
// throws.
QByteArray EnhancedMetafile(const RecordingPaintDevice &picture)
{
    return EmfBuilder(picture).build();
}

} // namespace vq::reports
