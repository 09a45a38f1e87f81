// SPDX-License-Identifier: MIT
// The header's checks of header_standards.c, compiled as each C++ standard.
#include "header_standards.c"
