/*
 * Maps a combine mode to its name by searching combineModeNames.
 */
#include "converter/grid/combine.h"

const char* combineModeName(combineMode mode) {
    for (const namedCombineMode& named : combineModeNames) {
        if (named.mode == mode) return named.name;
    }
    return "last";
}
