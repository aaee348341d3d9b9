// Windows metafiles (with the placeable header) through libuemf's WMF half.
#include "Error.h"
#include "Metafile.h"

#include <QFontMetricsF>

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <uwmf.h>
}

namespace vq::reports {

using namespace metafile;

namespace {

// Alpha is dropped: only red, green and blue go into the COLORREF, so a half-transparent colour is
// written opaque.
U_COLORREF Ref(const QColor &c)
{
    return colorref3_set(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// WMF coordinates are 16-bit, so the value is rounded to the nearest integer and pinned to the
// int16 range: 40000.4 becomes 32767, and -2.5 becomes -3 because lround rounds halves away from
// zero.
int16_t Clamp16(double v)
{
    return int16_t(std::clamp<long>(std::lround(v), -32768, 32767));
}

// The top-left is floored and the bottom-right ceiled so the 16-bit rectangle covers the whole
// float one: a left of 1.2 and a right of 5.1 give 1 and 6.
U_RECT16 Rect16(const QRectF &r)
{
    return U_RECT16_set(point16_set(Clamp16(std::floor(r.left())), Clamp16(std::floor(r.top()))),
                        point16_set(Clamp16(std::ceil(r.right())), Clamp16(std::ceil(r.bottom()))));
}

// Turns a recorded picture into WMF bytes. build() writes the header and the mapping setup, then
// replays each page-0 record, creating and selecting pen, brush and font objects only when they
// change. It then finishes the file into memory. Each builder serves a single build() call.
class WmfBuilder
{
public:
    explicit WmfBuilder(const RecordingPaintDevice &picture)
        : m_picture(picture)
    {
        // As with EMF: the stream is swapped for one in memory before libuemf writes the file.
        if (wmf_start("/dev/null", 1 << 16, 1 << 16, &m_wt) != 0 || wmf_htable_create(128, 128, &m_wht) != 0)
            throw Error(QStringLiteral("The picture could not be converted to a Windows metafile."));
    }
    // The destructor also runs when build() throws, so the track and the handle table are freed on
    // every error path.
    ~WmfBuilder()
    {
        if (m_wt)
            wmf_free(&m_wt);
        if (m_wht)
            wmf_htable_free(&m_wht);
    }

    QByteArray build()
    {
        const QSize size = m_picture.size();
        const int dpi = m_picture.dpi();
        // The header takes the size in inches, with dpi as units per inch: an 800 by 600 picture
        // at 96 dpi gives 8.33 by 6.25 inches.
        U_PAIRF *inches = U_PAIRF_set(float(size.width()) / dpi, float(size.height()) / dpi);
        char *header = U_WMRHEADER_set(inches, unsigned(dpi));
        std::free(inches);
        if (!header || wmf_header_append(reinterpret_cast<U_METARECORD *>(header), m_wt, U_REC_FREE) != 0)
            throw Error(QStringLiteral("The header of the Windows metafile could not be built."));
        // Anisotropic mapping with a window of the picture's pixel size makes one logical unit
        // equal one recorded pixel, whatever size a reader shows the picture at.
        append(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
        append(U_WMRSETWINDOWORG_set(point16_set(0, 0)));
        append(U_WMRSETWINDOWEXT_set(point16_set(Clamp16(size.width()), Clamp16(size.height()))));
        append(U_WMRSETBKMODE_set(U_TRANSPARENT));
        append(U_WMRSETPOLYFILLMODE_set(U_WINDING));
        // Texts are placed by the top of their cell: readers of WMF honour that alignment best.
        append(U_WMRSETTEXTALIGN_set(U_TA_TOP | U_TA_LEFT));

        for (const PaintRecord &r : m_picture.records()) {
            if (r.page == 0)
                draw(r);
        }
        // The objects still selected are deleted before the end-of-file record, so every handle
        // that was created is also deleted.
        release(m_pen, m_hasPen);
        release(m_brush, m_hasBrush);
        release(m_font, m_hasFont);
        append(U_WMREOF_set());

        char *memory = nullptr;
        size_t length = 0;
        FILE *stream = open_memstream(&memory, &length);
        if (!stream)
            throw Error(QStringLiteral("The Windows metafile could not be written to memory."));
        // The placeholder stream opened by wmf_start is closed and replaced by the memory stream,
        // so wmf_finish writes into memory.
        std::fclose(m_wt->fp);
        m_wt->fp = stream;
        const int finished = wmf_finish(m_wt); // closes the stream
        // The bytes are copied and the buffer freed before the result is checked, so the buffer is
        // freed on failure as well.
        QByteArray bytes(memory, qsizetype(length));
        std::free(memory);
        if (finished != 0)
            throw Error(QStringLiteral("The Windows metafile could not be finished."));
        return bytes;
    }

private:
    // Each record is handed over with U_REC_FREE. A null record, which a _set function returns
    // when it fails, throws the same error as a failed append.
    void append(char *record)
    {
        if (!record || wmf_append(reinterpret_cast<U_METARECORD *>(record), m_wt, U_REC_FREE) != 0)
            throw Error(QStringLiteral("A record of the Windows metafile could not be built."));
    }

    // A delete record is emitted only while the handle is in use, and the slot is then marked
    // free, so a second call adds nothing.
    void release(uint32_t &handle, bool &has)
    {
        if (has)
            append(wdeleteobject_set(&handle, m_wht));
        has = false;
    }

    // WMF object handles count from 0, so "selected" is kept apart from the handle itself.
    void selectPen(const QPen &pen)
    {
        const QColor colour = PenColour(pen);
        // A pen is reused while its colour and width match: red of width 2 gives the key
        // "#ff00002". An invalid colour means no line, so a null pen is selected under the key
        // "none".
        const QString key = colour.isValid() ? colour.name() + QString::number(PenWidth(pen)) : QStringLiteral("none");
        if (m_hasPen && key == m_penKey)
            return;
        uint32_t handle = 0;
        const U_PEN wmfPen = colour.isValid() ? U_PEN_set(U_PS_SOLID, uint16_t(PenWidth(pen)), Ref(colour))
                                              : U_PEN_set(U_PS_NULL, 1, colorref3_set(0, 0, 0));
        // The new object is created and selected before the old one is deleted, so the old one is
        // never deleted while it is selected.
        append(wcreatepenindirect_set(&handle, m_wht, wmfPen));
        append(wselectobject_set(handle, m_wht));
        release(m_pen, m_hasPen);
        m_pen = handle;
        m_hasPen = true;
        m_penKey = key;
    }

    void selectBrush(const QBrush &brush)
    {
        const QColor colour = SolidColour(brush);
        const QString key = colour.isValid() ? colour.name() : QStringLiteral("none");
        if (m_hasBrush && key == m_brushKey)
            return;
        uint32_t handle = 0;
        const U_WLOGBRUSH wmfBrush = colour.isValid() ? U_WLOGBRUSH_set(U_BS_SOLID, Ref(colour), 0)
                                                      : U_WLOGBRUSH_set(U_BS_NULL, colorref3_set(0, 0, 0), 0);
        append(wcreatebrushindirect_set(&handle, m_wht, wmfBrush));
        append(wselectobject_set(handle, m_wht));
        release(m_brush, m_hasBrush);
        m_brush = handle;
        m_hasBrush = true;
        m_brushKey = key;
    }

    void selectFont(const PaintRecord &r)
    {
        // A negative height asks for the character (em) height rather than the cell height. The
        // key joins family, height, b or n and i or n: Arial at 12 pixels, bold and upright, gives
        // "Arial12bn".
        const int height = std::max(1, int(std::lround(r.emPixels)));
        const QString key = r.font.family() + QString::number(height) + (r.font.bold() ? u'b' : u'n')
                            + (r.font.italic() ? u'i' : u'n');
        if (m_hasFont && key == m_fontKey)
            return;
        // Face names are cut to 31 Latin-1 bytes, which leaves room for the terminator in the
        // 32-character face name.
        QByteArray face = r.font.family().toLatin1().left(31);
        U_FONT *font = U_FONT_set(int16_t(-height), 0, 0, 0, int16_t(r.font.bold() ? U_FW_BOLD : U_FW_NORMAL),
                                  r.font.italic() ? 1 : 0, 0, 0, U_ANSI_CHARSET, U_OUT_DEFAULT_PRECIS,
                                  U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH | U_FF_SWISS, face.data());
        if (!font)
            throw Error(QStringLiteral("A font of the Windows metafile could not be built."));
        uint32_t handle = 0;
        char *record = wcreatefontindirect_set(&handle, m_wht, font);
        std::free(font);
        append(record);
        append(wselectobject_set(handle, m_wht));
        release(m_font, m_hasFont);
        m_font = handle;
        m_hasFont = true;
        m_fontKey = key;
    }

    void draw(const PaintRecord &r)
    {
        if (r.kind == PaintRecord::Image)
            return;
        if (r.kind == PaintRecord::Text) {
            if (r.text.isEmpty())
                return;
            selectFont(r);
            const QColor colour = PenColour(r.pen).isValid() ? PenColour(r.pen) : QColor(Qt::black);
            append(U_WMRSETTEXTCOLOR_set(Ref(colour)));
        } else {
            selectPen(r.pen);
            // Lines and polylines enclose no area, so they get a null brush.
            selectBrush(r.kind == PaintRecord::Line || r.kind == PaintRecord::Polyline ? QBrush() : r.brush);
        }
        // The clip is intersected inside a saved DC, and the DC is restored after the record, so
        // the clip never reaches later records.
        if (r.clipped) {
            append(U_WMRSAVEDC_set());
            append(U_WMRINTERSECTCLIPRECT_set(Rect16(r.clip)));
        }
        switch (r.kind) {
        case PaintRecord::Line:
        case PaintRecord::Polyline:
        case PaintRecord::Polygon: {
            std::vector<U_POINT16> points;
            for (const QPointF &p : r.points)
                points.push_back(point16_set(Clamp16(p.x()), Clamp16(p.y())));
            // Shapes with fewer than 2 points, or with 16000 points or more, produce no record.
            if (points.size() >= 2 && points.size() < 16000)
                append(r.kind == PaintRecord::Polygon ? U_WMRPOLYGON_set(uint16_t(points.size()), points.data())
                                                      : U_WMRPOLYLINE_set(uint16_t(points.size()), points.data()));
            break;
        }
        case PaintRecord::Rect:
            append(U_WMRRECTANGLE_set(Rect16(r.rect)));
            break;
        case PaintRecord::Text: {
            // The 8-bit text of a Windows metafile: Latin-1, anything else as a question mark.
            QByteArray text = r.text.toLatin1().left(8000);
            QFont font = r.font;
            font.setPixelSize(std::max(1, int(std::lround(r.emPixels))));
            // With top alignment the given point must be the top of the cell: a baseline of 100
            // and an ascent of 11.5 give a top of 88.5, which is written as 89.
            const double top = r.baseline.y() - QFontMetricsF(font).ascent();
            // The count is the number of bytes left after the Latin-1 conversion and the 8000-byte
            // cut; no spacing array is passed.
            append(U_WMREXTTEXTOUT_set(point16_set(Clamp16(r.baseline.x()), Clamp16(top)), int16_t(text.size()),
                                       U_ETO_NONE, text.constData(), nullptr, U_RECT16_set(point16_set(0, 0), point16_set(0, 0))));
            break;
        }
        case PaintRecord::Image:
            break;
        }
        if (r.clipped)
            append(U_WMRRESTOREDC_set(-1));
    }

    // The picture is held by reference, so it must outlive the builder.
    const RecordingPaintDevice &m_picture;
    WMFTRACK *m_wt = nullptr;
    WMFHANDLES *m_wht = nullptr;
    // A handle is meaningful only while its m_has flag is set; the keys decide whether a new
    // selection can reuse the current object.
    uint32_t m_pen = 0, m_brush = 0, m_font = 0;
    bool m_hasPen = false, m_hasBrush = false, m_hasFont = false;
    QString m_penKey, m_brushKey, m_fontKey;
};

} // namespace

QByteArray WindowsMetafile(const RecordingPaintDevice &picture)
{
    // The builder is a temporary, so its destructor frees the libuemf state whether build returns
    // or throws.
    return WmfBuilder(picture).build();
}

} // namespace vq::reports
