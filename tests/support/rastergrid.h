#pragma once

// A small world-mode grid for the writers' tests, and a temporary file to
// write it to.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "converter/grid/heightgrid.h"

// A grid whose cell (r, c) holds cells[r][c], NaN for a cell that no point
// reached, with its lower corner at cornerX, cornerZ and cells cellX x cellZ;
// an extent fixes its size.
inline std::unique_ptr<heightGrid> worldGridOf(const std::vector<std::vector<float>>& cells,
                                               double cornerX, double cornerZ, double cellX,
                                               double cellZ) {
    gridSettings settings;
    settings.worldMode = settings.hasExtent = true;
    settings.cellX = cellX;
    settings.cellZ = cellZ;
    settings.extentRows = static_cast<double>(cells.size());
    settings.extentCols = cells.empty() ? 0.0 : static_cast<double>(cells[0].size());
    settings.xMin = cornerX;
    settings.zMin = cornerZ;
    settings.xMax = cornerX + settings.extentRows * cellX;
    settings.zMax = cornerZ + settings.extentCols * cellZ;
    auto grid = std::make_unique<heightGrid>(settings);
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            if (std::isnan(cells[r][c])) continue;
            const double x = cornerX + (static_cast<double>(r) + 0.5) * cellX;
            const double z = cornerZ + (static_cast<double>(c) + 0.5) * cellZ;
            grid->add(&x, &cells[r][c], &z, 1);
        }
    }
    return grid;
}

class TemporaryFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/hmapconv-raster-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path = name;
    }
    void TearDown() override { ::unlink(path.c_str()); }
    std::string path;
};
