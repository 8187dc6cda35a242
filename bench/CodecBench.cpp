// The frame codec per byte: the bitwise CRC-16 (eight shift-and-xor steps a byte, no table) and
// the conversions between bytes and request text, at a request's 8 bytes, a 256-byte frame and the
// 20480 bytes the serial port object can gather. Throughput counts frame bytes in both directions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "codec/Codec.h"

namespace {

ByteArray Pattern(std::size_t n) {
    ByteArray bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(8)->Arg(256)->Arg(20480);
}

void BM_GetCRC(benchmark::State& state) {
    const ByteArray bytes = Pattern(static_cast<std::size_t>(state.range(0)));
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    for (auto _ : state) {
        GetCRC(bytes, static_cast<int>(bytes.size()), lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetCRC)->Apply(Sizes);

void BM_GetHEXString(benchmark::State& state) {
    const ByteArray bytes = Pattern(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = GetHEXString(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetHEXString)->Apply(Sizes);

void BM_GetByteArrForHexString(benchmark::State& state) {
    // "00 83 06 ...": three characters of text a byte.
    const std::string text = GetHEXString(Pattern(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto bytes = GetByteArrForHexString(text, " ");
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetByteArrForHexString)->Apply(Sizes);

}  // namespace
