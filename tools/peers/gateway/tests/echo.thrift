// A small definition for the test gateway's own tests: two services, calls
// with and without result, a declared exception and a oneway call.
namespace cpp peers_echo

exception EchoFailure {
  1: i32 code,
  2: string reason
}

struct Note {
  1: string text,
  2: list<i64> marks
}

service EchoService {
  string echo(1: string text, 2: i32 times) throws (1: EchoFailure failure),
  void ping(),
  oneway void notify(1: Note note)
}

service CountService {
  i64 count(1: list<string> items)
}
