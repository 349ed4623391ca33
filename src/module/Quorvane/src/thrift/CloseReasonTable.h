#pragma once
// Failure tables: rows that turn what a failed exchange left (its HTTP
// status, its error code, the client's native value...) into the close
// reason of a session. The first row that matches gives the reason.
#include <algorithm>
#include <cstddef>

#include <Quorvane/ISessionService.h>

namespace kavo {
namespace thrift {

// A row: `reason` when the value of `field` is one of its `count` values; a
// row without values matches any value but 0. Field is the table's own enum
// of what a row looks at.
template <class Field>
struct CloseReasonRow {
  static constexpr int kMaxValues = 5;

  Field field;
  int values[kMaxValues];
  int count;
  SessionCloseType reason;

  constexpr bool matches(int value) const {
    return count == 0 ? value != 0 : std::find(values, values + count, value) != values + count;
  }
};

// The reason of the first row of `rows` whose field's value (valueOf(field))
// it matches; false when no row matches.
template <class Field, std::size_t N, class ValueOf>
bool FirstCloseReason(const CloseReasonRow<Field> (&rows)[N], ValueOf valueOf, SessionCloseType* reason) {
  for (const CloseReasonRow<Field>& row : rows) {
    if (row.matches(valueOf(row.field))) {
      *reason = row.reason;
      return true;
    }
  }
  return false;
}

}  // namespace thrift
}  // namespace kavo
