#pragma once

#include "platform/error.h"

namespace qmk {

// A row, column or item position outside a control, as the program's own controls raise it.
QMK_DECLARE_ERROR(OutOfBoundsError, Error);

}  // namespace qmk
