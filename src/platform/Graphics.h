// Everything about pictures in one include: colours and palettes, the
// abstract picture, the bitmap, .bmp files, the canvas and the picture
// registry. A unit that needs only one of them includes that header.
#pragma once

#include "Bitmap.h"
#include "Bmp.h"
#include "Canvas.h"
#include "Graphic.h"
#include "GraphTypes.h"
#include "Picture.h"
