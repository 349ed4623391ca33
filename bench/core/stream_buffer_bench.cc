// Growth of a pool-backed CStreamBuffer against std::string appends: both
// are filled piece by piece to the same total, starting empty each time.
#include <Brantel/StreamBuffer.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string& Piece(int size) {
  static std::string piece;
  piece.assign(static_cast<std::size_t>(size), 'p');
  return piece;
}

void BM_StreamBufferGrowth(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const int pieceSize = static_cast<int>(state.range(1));
  const std::string piece = Piece(pieceSize);
  for (auto _ : state) {
    Brantel::CStreamBuffer buffer;
    for (int written = 0; written < total; written += pieceSize) buffer.Append(piece.data(), pieceSize);
    benchmark::DoNotOptimize(buffer.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * total);
}

void BM_StringGrowth(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const int pieceSize = static_cast<int>(state.range(1));
  const std::string piece = Piece(pieceSize);
  for (auto _ : state) {
    std::string buffer;
    for (int written = 0; written < total; written += pieceSize) buffer.append(piece.data(), pieceSize);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * total);
}

// {total bytes, piece size}: a small packet, a typical response body, a large
// download.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({2048, 64})->Args({16 * 1024, 256})->Args({256 * 1024, 1024})->Args({4 * 1024 * 1024, 4096});
}

BENCHMARK(BM_StreamBufferGrowth)->Apply(Sizes);
BENCHMARK(BM_StringGrowth)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
