/*
 * Turns done and total counts into a whole percent. Advance keeps the last percent it passed on in
 * m_last, the only state an object holds, and uses it to hold back small steps.
 */
#include "transfer/TransferProgress.h"

#include <climits>

namespace kavo {

int CTransferProgress::Percent(long long total, long long done) {
  if (total <= 0) return 0;
  const float ratio = static_cast<float>(done) / static_cast<float>(total);
  const double scaled = static_cast<double>(ratio) * 100.0;
  // The clamp comes first because casting a double outside int's range is undefined: done 10^12 of
  // total 1 scales to 10^14 and gives INT_MAX.
  if (scaled >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (scaled <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(scaled);
}

bool CTransferProgress::Advance(long long total, long long done, int& percent) {
  if (total <= 0) return false;
  const int value = Percent(total, done);
  if (value <= m_last + 1) return false;
  m_last = value;
  percent = value;
  return true;
}

}  // namespace kavo
