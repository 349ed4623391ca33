#pragma once
// Failure tables: rows that turn what a failed exchange left (its HTTP
// status, its error code, the client's native value...) into the close
// reason of a session. The first row that matches gives the reason.
#include <algorithm>
#include <array>
#include <cstddef>

#include <Quorvane/ISessionService.h>

namespace kavo {
namespace thrift {

// A row: `reason` when the value of `field` is one of its `count` values; a
// row without values matches any value but 0. Field is the table's own enum
// of what a row looks at, ending in kCount.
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

// The values the rows of a table look at, one per enumerator of its Field
// enum in their order (the last enumerator, kCount, counts them).
template <class Field>
using FieldValues = std::array<int, static_cast<std::size_t>(Field::kCount)>;

// The reason of the first row of `rows` that matches the value of its field;
// false when no row matches.
template <class Field, std::size_t N>
bool FirstCloseReason(const CloseReasonRow<Field> (&rows)[N], const FieldValues<Field>& values,
                      SessionCloseType* reason) {
  for (const CloseReasonRow<Field>& row : rows) {
    if (row.matches(values[static_cast<std::size_t>(row.field)])) {
      *reason = row.reason;
      return true;
    }
  }
  return false;
}

}  // namespace thrift
}  // namespace kavo
