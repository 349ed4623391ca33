#pragma once
// The type name of a command: its own class in the compiler's mangled form
// ("N4kavo6thrift11CGetProfileE" for kavo::thrift::CGetProfile). The command
// queue and the authentication session send it as the request header
// "X-Kavo-Command" (which the HTTP client logs and never puts on the wire),
// and the call history counts results by it.
#include <string>
#include <typeinfo>

#include <Quorvane/Command.h>

namespace kavo {
namespace thrift {

// The dynamic class of `command`, so a command reached through ICommand*
// still gives its own class.
inline std::string commandTypeName(const ICommand& command) { return typeid(command).name(); }

}  // namespace thrift
}  // namespace kavo
