// Pictures as Qt shows them.
#pragma once

#include <QPixmap>

#include "tolvane/platform/Picture.h"

namespace tolvane::qt {

QPixmap ToPixmap(const Picture& picture);

}  // namespace tolvane::qt
