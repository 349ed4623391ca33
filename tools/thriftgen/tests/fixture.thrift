// A small definition that holds every construct the generator accepts.
namespace cpp fixture.v1

/* Declaration order differs from value order; values may be implicit. */
enum Color {
  ALL = 2147483647,
  RED = 1,
  GREEN,
  BLUE = 4;
}

enum Sign { MINUS = -1, ZERO = 0 }

typedef i64 Revision

struct Point {
  1: optional double x,
  2: optional double y
}

struct Sample {
  1: optional string from,
  2: optional bool flag,
  3: optional byte tiny,
  4: optional i16 small,
  5: optional i32 number,
  6: optional Revision revision,
  7: optional binary blob,
  8: optional Color color,
  9: optional Point where,
  10: optional list<Point> path,
  11: optional set<Color> colors,
  12: optional map<Sign, string> signs,
  13: optional map<string, list<string>> groups,
  91: optional set<Point> corners,
}

exception Failure {
  1: optional Sign code,
  2: optional string reason,
  3: optional map<string,string> parameterMap,
}

service Probe {
  Sample get(2: string key, 1: i32 depth) throws (1: Failure e),
  void ping(),
  list<Color> colors(1: set<Color> wanted)
}
