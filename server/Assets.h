#pragma once
// The pictures the web paths serve, drawn at start so that the server needs no resource files:
// the client logo (PNG) and the watermark (BMP).
#include <QByteArray>

namespace ov::assets {

// A PNG logo, 160 x 48, truecolour; english picks the English variant's colours.
QByteArray LogoPng(bool english);
// A 24-bit BMP watermark, 200 x 60, on a uniform background (the colour of its top-left pixel,
// which a stamping client treats as transparent).
QByteArray WatermarkBmp();

} // namespace ov::assets
