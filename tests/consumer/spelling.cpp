// The header's other spelling, from its own folder.
#include "pvector.h"

pvector halfOf(const pvector& v) { return v / 2.0f; }
