/*
 * Turns a chart picture into the bytes of an image file and saves it where the user chooses. The
 * format comes from the chosen file's extension. Raster formats are drawn onto a white RGB32 image
 * by RenderChart and then encoded: BMP and PNG with Qt, JPEG with libjpeg and GIF with giflib. EMF
 * and WMF instead record the drawing on a RecordingPaintDevice and convert that recording.
 * Encoding failures here are thrown as Error carrying the library's message.
 */
#include "ChartImage.h"

#include "Error.h"
#include "Metafile.h"
#include "RecordingPaintDevice.h"
#include "ReportFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

namespace vq::reports {

namespace {

// Encodes into an in-memory buffer; a negative quality leaves the writer's default.
QByteArray QtEncode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        throw Error(QStringLiteral("The chart could not be encoded as %1: %2.").arg(QString::fromLatin1(format), writer.errorString()));
    return bytes;
}

// The manager is the first member, so libjpeg's err pointer can be cast back to the whole struct
// in JpegFail.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's exit on a fatal error: the message is formatted into the struct, and control
// jumps back to the setjmp in EncodeJpeg.
void JpegFail(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Output callback for EGifOpen: appends to the QByteArray passed as user data and reports every
// byte as written.
int GifWrite(GifFileType *gif, const GifByteType *data, int length)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

} // namespace

ChartImageFormat ChartImageFormatFor(const QString &fileName)
{
    // Only the file name is searched, so dots in folder names are ignored. For example,
    // "out.v2/Chart.PNG" gives ".PNG", which matches Png case-insensitively, while "chart" or
    // "chart.jpeg" gives None.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return ChartImageFormat::None;
    const QString extension = name.mid(dot);
    static const std::pair<const char *, ChartImageFormat> order[] = {
        {".bmp", ChartImageFormat::Bmp}, {".wmf", ChartImageFormat::Wmf}, {".emf", ChartImageFormat::Emf},
        {".png", ChartImageFormat::Png}, {".gif", ChartImageFormat::Gif}, {".jpg", ChartImageFormat::Jpg},
    };
    for (const auto &[suffix, format] : order) {
        if (extension.compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0)
            return format;
    }
    return ChartImageFormat::None;
}

QImage RenderChart(const ChartPicture &chart)
{
    // An explicit valid, non-empty size wins; otherwise the chart image's own size is used.
    const QSize size = chart.size.isValid() && !chart.size.isEmpty() ? chart.size : chart.image.size();
    if (size.isEmpty())
        throw Error(QStringLiteral("The chart has no size to save."));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    DrawChart(painter, chart, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image;
}

QByteArray EncodeBmp(const QImage &image)
{
    // Qt writes images of 32 bits a pixel as 24-bit bitmaps.
    return QtEncode(image.convertToFormat(QImage::Format_RGB32), "bmp");
}

QByteArray EncodePng(const QImage &image)
{
    return QtEncode(image, "png");
}

QByteArray EncodeJpeg(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info {};
    JpegError error {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFail;
    unsigned char *memory = nullptr;
    unsigned long length = 0;
    // A fatal libjpeg error returns here through JpegFail; the compressor and any output buffer
    // are released before the throw.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(memory);
        throw Error(QStringLiteral("The chart could not be encoded as JPEG: %1.").arg(QString::fromLocal8Bit(error.message)));
    }
    jpeg_create_compress(&info);
    // libjpeg allocates and grows the output buffer itself; it is released with free.
    jpeg_mem_dest(&info, &memory, &length);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they are set after it and before the overrides.
    jpeg_set_defaults(&info);
    // Quality 100, with quantisation tables kept baseline-compatible.
    jpeg_set_quality(&info, 100, TRUE);
    // Best quality: every colour component at full resolution, exact DCT, optimised tables.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(memory), qsizetype(length));
    std::free(memory);
    return bytes;
}

QByteArray EncodeGif(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    const int w = image.width();
    const int h = image.height();
    const size_t pixels = size_t(w) * size_t(h);
    // Separate planes because the quantiser takes one buffer per primary.
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
    for (int y = 0; y < h; ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            red[i] = line[3 * x];
            green[i] = line[3 * x + 1];
            blue[i] = line[3 * x + 2];
        }
    }
    // Median-cut quantisation to 256 colours, each pixel mapped to the colour of its box.
    GifColorType colours[256] = {};
    int colourCount = 256;
    // On success, indices holds each pixel's palette entry.
    if (GifQuantizeBuffer(unsigned(w), unsigned(h), &colourCount, red.data(), green.data(), blue.data(), indices.data(),
                          colours)
        != GIF_OK)
        throw Error(QStringLiteral("The chart's colours could not be reduced for GIF."));
    // giflib's palette keeps only 5 bits of each primary (white comes out as 248, 248, 248);
    // each entry becomes the true mean of the pixels mapped to it instead.
    std::vector<std::array<double, 4>> sums(256, {0, 0, 0, 0});
    for (size_t i = 0; i < pixels; ++i) {
        auto &sum = sums[indices[i]];
        sum[0] += red[i];
        sum[1] += green[i];
        sum[2] += blue[i];
        sum[3] += 1;
    }
    // Entries no pixel maps to keep the quantiser's colour. For example, a box holding reds 255
    // and 252 gets lround(253.5) = 254.
    for (int c = 0; c < 256; ++c) {
        if (sums[c][3] > 0) {
            colours[c].Red = GifByteType(std::lround(sums[c][0] / sums[c][3]));
            colours[c].Green = GifByteType(std::lround(sums[c][1] / sums[c][3]));
            colours[c].Blue = GifByteType(std::lround(sums[c][2] / sums[c][3]));
        }
    }
    // 256 entries, a power of two as a GIF colour table needs.
    ColorMapObject *map = GifMakeMapObject(256, colours);
    if (!map)
        throw Error(QStringLiteral("The chart could not be encoded as GIF: out of memory."));

    QByteArray bytes;
    int status = 0;
    GifFileType *gif = EGifOpen(&bytes, GifWrite, &status);
    if (!gif) {
        GifFreeMapObject(map);
        throw Error(QStringLiteral("The chart could not be encoded as GIF: %1.").arg(QString::fromLatin1(GifErrorString(status))));
    }
    // Colour resolution 8 and background index 0 with the global map, then one full-size,
    // non-interlaced image without a local map.
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(w), w) == GIF_OK;
    // Read before closing, since EGifCloseFile frees the handle.
    const int lastError = gif->Error;
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &status) != GIF_OK)
        ok = false;
    // A write error, when there is one, is reported in preference to the close status.
    if (!ok)
        throw Error(QStringLiteral("The chart could not be encoded as GIF: %1.")
                        .arg(QString::fromLatin1(GifErrorString(lastError ? lastError : status))));
    return bytes;
}

QByteArray EncodeChart(ChartImageFormat format, const ChartPicture &chart)
{
    switch (format) {
    case ChartImageFormat::None: return {};
    case ChartImageFormat::Bmp: return EncodeBmp(RenderChart(chart));
    case ChartImageFormat::Png: return EncodePng(RenderChart(chart));
    case ChartImageFormat::Jpg: return EncodeJpeg(RenderChart(chart));
    case ChartImageFormat::Gif: return EncodeGif(RenderChart(chart));
    case ChartImageFormat::Emf:
    // The vector formats record the same drawing instead of rasterising it, sized by the same rule
    // as RenderChart.
    case ChartImageFormat::Wmf: {
        const QSize size = chart.size.isValid() && !chart.size.isEmpty() ? chart.size : chart.image.size();
        RecordingPaintDevice picture(size);
        QPainter painter(&picture);
        DrawChart(painter, chart, QRectF(QPointF(0, 0), QSizeF(size)));
        painter.end();
        return format == ChartImageFormat::Emf ? EnhancedMetafile(picture) : WindowsMetafile(picture);
    }
    }
    return {};
}

SaveFileRequest ChartSaveRequest()
{
    SaveFileRequest request;
    request.caption = QStringLiteral("Save As");
    // The filter list offers all six formats; the format written is decided by the extension of
    // the chosen path.
    request.filters = {QStringLiteral("Windows bitmaps (*.bmp)"),
                       QStringLiteral("JPG images (*.jpg)"),
                       QStringLiteral("Portable network graphic images (*.png)"),
                       QStringLiteral("Windows enhanced meta files (*.emf)"),
                       QStringLiteral("Windows metafiles (*.wmf)"),
                       QStringLiteral("GIF Images (*.gif)")};
    return request;
}

bool SaveChartImage(IPrompts &prompts, const ChartPicture &chart)
{
    SaveFileRequest request = ChartSaveRequest();
    const std::optional<QString> path = ChooseReportFile(prompts, request);
    if (!path)
        return false;
    // An unsupported extension saves nothing and returns false, the same as a cancelled chooser.
    const ChartImageFormat format = ChartImageFormatFor(*path);
    if (format == ChartImageFormat::None)
        return false;
    // Encoding happens only once a path is chosen; an Error from encoding reaches the caller.
    WriteReportFile(*path, EncodeChart(format, chart));
    return true;
}

} // namespace vq::reports
