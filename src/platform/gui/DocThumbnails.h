// The shell's thumbnails of web pages and mails: the document is rendered by
// the helper program lumvista-docthumb (installed beside the program) in a
// process of its own, which is killed when it overruns its deadline. Qt's
// rich text and the MIME parser run for minutes or overflow the stack on
// some hostile documents; in a helper that costs one picture, not the show.
#pragma once

#include <chrono>
#include <string>

#include "Graphics.h"

namespace lv {

// The helper program's path: beside the running executable.
std::string DocThumbHelperPath();

// Renders FILENAME into BITMAP (24-bit, at its present size, at most 4096 a
// side) through the helper. False when the helper fails, is missing, or does
// not finish within TIMEOUT (it is then killed). The helper stops itself
// after 3 seconds of processor time; TIMEOUT is wall-clock time, for a
// helper that waits, and long enough for a good document on a busy machine.
bool RenderDocInHelper(const std::string& FileName, TBitmap& Bitmap,
                       std::chrono::milliseconds Timeout = std::chrono::milliseconds(10000));

}  // namespace lv
