// Growth of a pool-backed CStreamBuffer against std::string appends: both
// are filled piece by piece to the same total, starting empty each time.
//
// Large fills are dominated by where their memory comes from. glibc serves
// blocks above its mmap threshold with fresh mappings (a page fault per page
// on first touch) and raises that threshold only when such a block is freed,
// so std::string's figures would depend on what ran before it in the same
// process. main therefore settles the heap first (blocks up to 32 MiB from
// the heap, which is not trimmed), which is std::string's best case, and the
// same for both contenders whatever the order.
#include <Brantel/StreamBuffer.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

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

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
