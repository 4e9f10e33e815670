#pragma once

#include "platform/services.h"

#include <memory>

namespace qmk {

// The input probe that asks the X server itself: the keys held down now, wherever the focus is,
// and the pointer's position. Null when the program does not run on an X server (the offscreen
// platform, Wayland); the caller then falls back to watching the program's own input.
std::unique_ptr<InputProbe> makeXcbInputProbe();

// Whether an X key code is down in the 32-byte key map the server returns (one bit per key code).
bool keyDownInKeymap(const unsigned char (&keys)[32], int keyCode);

}  // namespace qmk
