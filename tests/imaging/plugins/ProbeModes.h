// How the probe plug-in answers, set by the tests through ProbeSetMode.
#pragma once

enum TProbeMode {
    pmGood,           // a 3 x 2 true-colour picture (pixel x, y = 10x+1, 20y+2, 99)
    pmFail,           // code 3, nothing handed back
    pmFailLeaving,    // code 3 with two blocks left behind
    pmHeaderTooBig,   // biSize 124 in a 40-byte information block
    pmTableTooBig,    // an 8-bit picture whose colour table is not in the block
    pmColorsTooMany,  // 300 colours for 8 bits
    pmNegativeHeight, // rows top-down
    pmZeroWidth,      // a 0 x 2 picture
    pmNoPixelBlock,   // success without a pixel block
    pmShortPixels,    // the pixel block holds one row of two
    pmMadeUpHandles,  // handles that no allocation gave
    pmBadBitCount,    // 7 bits a pixel
    pmPalette,        // a 2 x 2 4-bit picture with a two-colour table
    pmRefuse          // IsSupported says no
};

// Preview answers.
enum TProbePreview { ppSmall, ppFail };
