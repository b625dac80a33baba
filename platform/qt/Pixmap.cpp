/*
 * Copies a picture pixel by pixel into a QImage, forcing the top byte to FF, and converts that to
 * a pixmap.
 */
#include "tolvane/platform/qt/Pixmap.h"

#include <QImage>

namespace tolvane::qt {

QPixmap ToPixmap(const Picture& picture) {
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) image.setPixel(x, y, 0xFF000000u | picture.At(x, y));
  }
  return QPixmap::fromImage(image);
}

}  // namespace tolvane::qt
