// Time per cell of the height-map cell writers, run by hand:
//   cmake --build --preset release --target hmapconvWriting
//   g++ -std=c++20 -O2 -I. bench/formatcells.cpp build/release/converter/writing/libhmapconvWriting.a \
//       build/release/converter/kernels/libhmapconvKernels.a \
//       build/release/converter/base/libhmapconvBase.a \
//       -lbenchmark -lpthread -o build/release/formatcells && build/release/formatcells
#include "converter/writing/generalformat.h"
#include "converter/base/numbers.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t cellCount = 1 << 16;

// Heights as scale * y gives them, with every bit of the significand used;
// the same with two decimals; and magnitudes from 1e-12 to 1e20.
std::vector<float> cells(int kind) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> height(-50.0f, 2000.0f);
    std::uniform_int_distribution<int> hundredths(-5000, 200000);
    std::uniform_real_distribution<double> decade(-12.0, 20.0);
    std::vector<float> values(cellCount);
    for (float& value : values) {
        if (kind == 0) value = height(random);
        if (kind == 1) value = static_cast<float>(hundredths(random)) / 100.0f;
        if (kind == 2) value = static_cast<float>(std::pow(10.0, decade(random)));
    }
    return values;
}

void formatGeneralOfDouble(benchmark::State& state) {
    const std::vector<float> values = cells(static_cast<int>(state.range(0)));
    char text[maxGeneralLength];
    for (auto _ : state) {
        for (const float value : values) {
            benchmark::DoNotOptimize(formatGeneral(static_cast<double>(value), text));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cellCount));
}

void formatFloat(benchmark::State& state) {
    const std::vector<float> values = cells(static_cast<int>(state.range(0)));
    char text[maxFloatGeneralLength];
    for (auto _ : state) {
        for (const float value : values) {
            benchmark::DoNotOptimize(formatFloatGeneral(value, text));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cellCount));
}

// Rows as long as the benchmark grid's.
void formatWholeRow(benchmark::State& state) {
    constexpr std::size_t rowLength = 1024;
    const std::vector<float> values = cells(static_cast<int>(state.range(0)));
    std::string row(rowLength * maxFloatGeneralLength, '\0');
    for (auto _ : state) {
        for (std::size_t first = 0; first < cellCount; first += rowLength) {
            benchmark::DoNotOptimize(formatRow(&values[first], rowLength, row.data()));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cellCount));
}

BENCHMARK(formatGeneralOfDouble)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(formatFloat)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(formatWholeRow)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
