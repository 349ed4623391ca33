#pragma once
// gzip compression between stream buffers (zlib, gzip wrapper only).
//
// Threading: no state, no lock; callable from any thread as long as the
// buffers given are not written by another thread at the same time.
// Failures are logged at level 9 and reported as false; bytes appended to
// out before a failure stay there.
#include <Brantel/Export.h>

namespace Brantel {

class CStreamBuffer;

// Default limit on the bytes that one DecompressData call may append to its
// output: input from a peer cannot make the process allocate more than this.
inline constexpr int kMaxDecompressedSize = 256 * 1024 * 1024;

// gzip-compresses the stored bytes of in and appends the result to out.
BRANTEL_API bool CompressData(CStreamBuffer& in, CStreamBuffer& out);
// The same for the bytes of text without its NUL; false (no log line) for
// null or empty text.
BRANTEL_API bool CompressData(const char* text, CStreamBuffer& out);
// Decompresses the gzip data stored in in and appends the result to out;
// false for data that is not gzip, that ends too early, or whose output
// would exceed kMaxDecompressedSize bytes.
BRANTEL_API bool DecompressData(CStreamBuffer& in, CStreamBuffer& out);
// The same with an explicit output limit (bytes, > 0).
BRANTEL_API bool DecompressData(CStreamBuffer& in, CStreamBuffer& out, int maxOutput);
// The same, setting exceeded to whether it stopped at the limit: inflating
// further would have appended more than maxOutput bytes (at most maxOutput
// were appended).
BRANTEL_API bool DecompressData(CStreamBuffer& in, CStreamBuffer& out, int maxOutput, bool& exceeded);

}  // namespace Brantel
