// The check that a snapshot shows the test bars of testframes.h as a camera sent them.
#pragma once

#include "jpegdecode.h"

// A decoded snapshot of the test bars: the bars in order and colour over the top half, black
// below (as the camera's black shows: 16, its luma, where only the luma is shown), each within
// 8 of what it should be.
void ExpectSnapshotBars(const DecodedJpeg& image, bool greyOnly = false);
