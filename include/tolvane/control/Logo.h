// The control's logo: a 32 x 32 picture in 24-bit colour (480 x 480 twips), the face of imgLogo.
#pragma once

#include "tolvane/platform/Picture.h"

namespace tolvane {

const Picture& LogoPicture();

}  // namespace tolvane
