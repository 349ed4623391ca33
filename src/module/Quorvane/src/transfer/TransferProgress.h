#pragma once
// The progress of one transfer as the listener hears it. The percent is
// done / total as a single-precision quotient, times 100, truncated toward
// zero, so 2 of 100 gives 1 and 3 of 100 gives 2. A percent is reported when
// it is at least 2 above the last one reported (which starts at 0); a total
// of 0 or less reports nothing.
//
// Threading: not synchronised; the caller serialises the calls on one object.
#include "QuorvaneExport.h"

namespace kavo {

class QUORVANE_API CTransferProgress {
 public:
  static int Percent(long long total, long long done);
  // True when a report is due, with its percent, which becomes the last one.
  bool Advance(long long total, long long done, int& percent);
  int last() const { return m_last; }

 private:
  int m_last = 0;
};

}  // namespace kavo
