#pragma once

#include "RecordingPaintDevice.h"

#include <QByteArray>
#include <QColor>

namespace vq::reports {

// Vector pictures of what was drawn on a recording device (its first page), in device pixels:
// lines, rectangles and polygons with solid pens and brushes, and texts with their fonts.
// Gradients are drawn in their middle colour; images are left out. Both throw vq::Error when
// the records cannot be built.
QByteArray EnhancedMetafile(const RecordingPaintDevice &picture); // EMF
QByteArray WindowsMetafile(const RecordingPaintDevice &picture);  // WMF with the placeable header

namespace metafile {

// The colour a metafile can carry for a pen or brush; invalid when nothing is to be drawn.
QColor SolidColour(const QBrush &brush);
QColor PenColour(const QPen &pen);
int PenWidth(const QPen &pen);

} // namespace metafile

} // namespace vq::reports
