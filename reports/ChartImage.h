#pragma once

#include "Prompts.h"
#include "ReportPrinter.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace vq::reports {

enum class ChartImageFormat { None, Bmp, Wmf, Emf, Png, Gif, Jpg };

// The format a file name asks for, by its extension without regard to case; None for any
// other extension (".jpeg" included) or none.
ChartImageFormat ChartImageFormatFor(const QString &fileName);

// The chart at its on-screen size on a white ground.
QImage RenderChart(const ChartPicture &chart);

// The bytes of the chart in a format: BMP (24 bits a pixel), PNG, JPEG (colour, quality 100,
// no chroma subsampling), GIF (a palette of at most 256 colours by median cut, LZW), EMF and WMF
// (vector records). Throws vq::Error when the encoder fails; None gives nothing.
QByteArray EncodeChart(ChartImageFormat format, const ChartPicture &chart);

QByteArray EncodeBmp(const QImage &image);
QByteArray EncodePng(const QImage &image);
QByteArray EncodeJpeg(const QImage &image);
QByteArray EncodeGif(const QImage &image);

// The save dialog of the chart images with its six filters.
SaveFileRequest ChartSaveRequest();

// "Save..." on a chart page: the dialog, the overwrite question, then the file in the format
// of its extension. False when nothing was written (Cancel, No, an unknown extension); throws
// vq::Error when the file cannot be written.
bool SaveChartImage(IPrompts &prompts, const ChartPicture &chart);

} // namespace vq::reports
