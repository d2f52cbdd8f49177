// The plain way to do the converter's job, for the benchmark to measure
// against: formatted stream input for every token, stream output and endl
// for every line. It reads hmapASCII.txt, prompts for the scale and writes
// hmap.txt, as the converter does with the same options:
//   --combine last|first|min|max|mean|count|range   what a cell of several points holds
//   --cell S | SX,SZ  and  --extent XMIN,ZMIN,XMAX,ZMAX   world mode
//   --format points|xyz   xyz: lines of "x y z", z the height, rows from x, cols from y
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class combineMode { last, first, min, max, mean, count, range };

struct cellState {
    std::int64_t count = 0;
    float first = 0, last = 0, lo = 0, hi = 0;
    double sum = 0;
};

[[noreturn]] void fail(int status, const std::string& message) {
    std::cerr << "iostream_baseline: " << message << std::endl;
    std::exit(status);
}

std::vector<double> numberList(const char* option, const char* text) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const double value = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !std::isfinite(value)) {
            fail(2, std::string(option) + ": '" + text + "' is not a list of numbers");
        }
        values.push_back(value);
    }
    return values;
}

// rows or cols of an extent, which must be a whole number of cells.
double cellsAcross(double low, double high, double size) {
    const double quotient = (high - low) / size;
    const double whole = std::round(quotient);
    if (!(high > low) || std::fabs(quotient - whole) > 1e-9 * whole) {
        fail(2, "--extent: not a whole number of cells");
    }
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    combineMode combine = combineMode::last;
    bool world = false, extent = false, xyz = false;
    double sx = 1, sz = 1, xmin = 0, zmin = 0, xmax = 0, zmax = 0;

    const option longOptions[] = {{"combine", required_argument, nullptr, 'c'},
                                  {"cell", required_argument, nullptr, 'C'},
                                  {"extent", required_argument, nullptr, 'e'},
                                  {"format", required_argument, nullptr, 'f'},
                                  {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        const std::string value = optarg != nullptr ? optarg : "";
        if (opt == 'c') {
            const char* const names[] = {"last", "first", "min", "max", "mean", "count", "range"};
            int i = 0;
            while (i < 7 && value != names[i]) ++i;
            if (i == 7) fail(2, "--combine: unknown mode '" + value + "'");
            combine = static_cast<combineMode>(i);
        } else if (opt == 'C') {
            const std::vector<double> s = numberList("--cell", optarg);
            if (s.size() != 1 && s.size() != 2) fail(2, "--cell needs SIZE or SX,SZ");
            sx = s[0];
            sz = s.back();
            if (!(sx > 0) || !(sz > 0)) fail(2, "--cell must be positive");
            world = true;
        } else if (opt == 'e') {
            const std::vector<double> e = numberList("--extent", optarg);
            if (e.size() != 4) fail(2, "--extent needs XMIN,ZMIN,XMAX,ZMAX");
            xmin = e[0], zmin = e[1], xmax = e[2], zmax = e[3];
            world = extent = true;
        } else if (opt == 'f' && (value == "points" || value == "xyz")) {
            xyz = value == "xyz";
        } else {
            fail(2, "usage: iostream_baseline [--combine MODE] [--cell S[,S]] "
                    "[--extent XMIN,ZMIN,XMAX,ZMAX] [--format points|xyz]");
        }
    }

    std::ifstream in("hmapASCII.txt");
    if (!in) fail(1, "cannot open hmapASCII.txt");
    // x and z are the horizontal axes (for xyz: its x and y), h the height.
    // Outside world mode x and z are read as floats, as the converter does.
    std::vector<double> xs, zs;
    std::vector<float> hs;
    const auto readCoordinate = [&](double& value) {
        if (world) {
            in >> value;
        } else {
            float f = 0;
            in >> f;
            value = f;
        }
    };
    if (xyz) {
        double x = 0, z = 0;
        float h = 0;
        while (true) {
            readCoordinate(x);
            readCoordinate(z);
            in >> h;
            if (!in) break;
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            xs.push_back(x);
            zs.push_back(z);
            hs.push_back(h);
        }
        if (!in.eof()) fail(1, "hmapASCII.txt: a line that is not x y z");
    } else {
        std::string word;
        for (int i = 0; i < 13; ++i) in >> word;
        int count = 0;
        in >> count;
        for (int i = 0; i < count; ++i) {
            float index = 0, h = 0, unused = 0;
            double x = 0, z = 0;
            in >> index;
            readCoordinate(x);
            in >> h;
            readCoordinate(z);
            for (int k = 0; k < 3; ++k) in >> unused;
            if (!in) fail(1, "hmapASCII.txt: bad or missing record " + std::to_string(i + 1));
            xs.push_back(x);
            zs.push_back(z);
            hs.push_back(h);
        }
    }

    // The grid's size first; then locate() gives each point's cell, or false
    // when the point falls outside the grid.
    const std::size_t n = xs.size();
    double rowsNeeded = 0, colsNeeded = 0, kxmin = 0, kzmin = 0;
    if (!world) {
        // Truncation toward zero: -1 < x < 0 is row 0, x <= -1 and NaN are no row.
        double mx = -1, mz = -1;
        for (std::size_t i = 0; i < n; ++i) {
            if (mx < xs[i]) mx = std::trunc(xs[i]);
            if (mz < zs[i]) mz = std::trunc(zs[i]);
        }
        rowsNeeded = mx + 1;
        colsNeeded = mz + 1;
    } else if (extent) {
        rowsNeeded = cellsAcross(xmin, xmax, sx);
        colsNeeded = cellsAcross(zmin, zmax, sz);
    } else {
        // Cells on the lattice of the cell size; the grid spans the indices used.
        double kxmax = -INFINITY, kzmax = -INFINITY;
        kxmin = kzmin = INFINITY;
        for (std::size_t i = 0; i < n; ++i) {
            const double kx = std::floor(xs[i] / sx), kz = std::floor(zs[i] / sz);
            if (std::isnan(kx) || std::isnan(kz)) continue;
            kxmin = std::min(kxmin, kx), kxmax = std::max(kxmax, kx);
            kzmin = std::min(kzmin, kz), kzmax = std::max(kzmax, kz);
        }
        if (kxmin <= kxmax) {
            rowsNeeded = kxmax - kxmin + 1;
            colsNeeded = kzmax - kzmin + 1;
        }
    }
    if (!(rowsNeeded <= 1048576 && colsNeeded <= 1048576 &&
          rowsNeeded * colsNeeded <= 1073741824.0)) {
        fail(1, "grid too large");
    }
    const auto rows = static_cast<std::int64_t>(rowsNeeded);
    const auto cols = static_cast<std::int64_t>(colsNeeded);
    const auto locate = [&](std::size_t i, std::int64_t& row, std::int64_t& col) {
        const double x = xs[i], z = zs[i];
        if (!world) {
            if (!(x > -1 && z > -1)) return false;
            row = static_cast<std::int64_t>(x);
            col = static_cast<std::int64_t>(z);
        } else if (extent) {
            if (!(xmin <= x && x < xmax && zmin <= z && z < zmax)) return false;
            // Clamped, so that rounding at the far edge keeps a kept point.
            row = std::min(static_cast<std::int64_t>(std::floor((x - xmin) / sx)), rows - 1);
            col = std::min(static_cast<std::int64_t>(std::floor((z - zmin) / sz)), cols - 1);
        } else {
            const double kx = std::floor(x / sx), kz = std::floor(z / sz);
            if (std::isnan(kx) || std::isnan(kz)) return false;
            row = static_cast<std::int64_t>(kx - kxmin);
            col = static_cast<std::int64_t>(kz - kzmin);
        }
        return true;
    };

    std::ofstream out("hmap.txt");
    out << rows << std::endl << cols << std::endl;
    std::cout << "Enter a Scaling Constant:" << std::endl;
    float scale = 0;
    std::cin >> scale;
    out << scale << std::endl << std::endl;

    // Points combine in input order; the earlier value stays on a tie.
    std::vector<std::vector<cellState>> grid(rows, std::vector<cellState>(cols));
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t row = 0, col = 0;
        if (!locate(i, row, col)) continue;
        cellState& cell = grid[row][col];
        const float h = hs[i];
        if (cell.count == 0) {
            cell.first = cell.lo = cell.hi = h;
            cell.sum = h;
        } else {
            if (h < cell.lo) cell.lo = h;
            if (h > cell.hi) cell.hi = h;
            cell.sum += h;
        }
        cell.last = h;
        ++cell.count;
    }

    for (const auto& row : grid) {
        for (const cellState& cell : row) {
            if (cell.count == 0) {
                out << 0.0f << " ";
                continue;
            }
            switch (combine) {
            case combineMode::last: out << scale * cell.last; break;
            case combineMode::first: out << scale * cell.first; break;
            case combineMode::min: out << scale * cell.lo; break;
            case combineMode::max: out << scale * cell.hi; break;
            case combineMode::mean:
                out << scale * static_cast<float>(cell.sum / static_cast<double>(cell.count));
                break;
            case combineMode::count: out << cell.count; break;
            case combineMode::range: out << scale * (cell.hi - cell.lo); break;
            }
            out << " ";
        }
        out << std::endl;
    }
}
