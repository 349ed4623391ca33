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

// Every shape of a service method: each argument type, declaration order that
// differs from the ids, ids above 1 with gaps, each kind of result, void with
// and without throws, a method without arguments, one that the side table
// marks as recording no Response, and argument names that the generated code
// could use for its own.
service Desk {
  Revision stamp(5: string text, 3: binary blob, 9: bool flag, 4: i32 number, 12: i64 big,
                 7: Color color, 20: Sample sample, 8: list<Point> path, 11: set<string> tags,
                 6: map<string,Point> places, 14: set<Point> corners, 15: list<binary> chunks)
      throws (1: Failure e),
  bool ready(),
  i32 count(2: list<string> names, 4: map<string,list<string>> groups) throws (1: Failure e),
  Color shade(3: Color base, 5: set<Color> palette),
  string title(4: string key) throws (1: Failure e),
  Sample sample(3: i32 index, 2: Point where) throws (1: Failure e),
  list<Sample> history(1: i64 since) throws (1: Failure e),
  set<Point> corners(1: set<Point> points),
  map<string,Point> places(1: map<string,string> names) throws (1: Failure e),
  void store(2: Sample sample) throws (1: Failure e),
  void forget(2: string key),
  string token(1: string secret) throws (1: Failure e),
  i64 locals(1: string request, 2: i32 type, 3: string key, 4: string value, 5: i32 index,
             6: i32 count, 7: i32 size, 8: string name, 9: string id, 10: string method,
             11: i32 xfer, 12: string iprot, 13: string oprot, 14: binary data, 15: string e,
             16: bool success, 17: string result, 18: string dataset, 19: string tracker,
             20: string fieldName, 21: i32 fieldType, 22: i32 fieldId, 23: list<string> elem0,
             24: map<string,Point> entry0, 25: Point nested0, 26: list<Point> list0,
             27: map<string,string> map0, 28: list<string> count0, 29: string key0,
             30: Point value0, 31: i32 number0, 32: i32 i0, 33: string elemType0,
             34: string reply, 35: string client, 36: string sink_, 37: string iprot_,
             38: string oprot_, 39: string piprot_, 40: string poprot_) throws (1: Failure e)
}
