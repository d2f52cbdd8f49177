/*
 * Copies the extent and its cell sizes from the settings into the description the locating kernel
 * takes, then lets the kernel code a whole batch; nothing that adding changes is written.
 */
#include "converter/grid/heightgrid.h"

#include "converter/kernels/kernels.h"

void heightGrid::locate(const double* first, const float* height, const double* second,
                        std::size_t count, std::uint32_t* cells) const {
    extentCells extent;
    extent.xMin = setup.xMin;
    extent.xMax = setup.xMax;
    extent.zMin = setup.zMin;
    extent.zMax = setup.zMax;
    extent.lastRow = setup.extentRows - 1;
    extent.lastCol = setup.extentCols - 1;
    extent.cellX = setup.cellX;
    extent.cellZ = setup.cellZ;
    extent.nodes = setup.nodes;
    // The inverses are passed only when both are exact.
    if (inverseCellX != 0.0 && inverseCellZ != 0.0) {
        extent.inverseX = inverseCellX;
        extent.inverseZ = inverseCellZ;
    }
    // The same tile columns that the constructor's cover gave, so that the codes match putCode.
    extent.tileColumns = tileColumns;
    extent.hasSkipHeight = setup.hasSkipHeight;
    extent.skipHeight = setup.skipHeight;
    kernels().locateCells(extent, first, height, second, count, cells);
}
