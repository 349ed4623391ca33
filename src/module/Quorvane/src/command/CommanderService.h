#pragma once
// The command service: the process-wide object behind ICommanderService.
// Each operation builds its command on the caller's thread, fills it with the
// arguments and the callback, and hands it to the bound session service with
// the operation's retry and front flags; the command then belongs to the
// command session. Until Initialize binds a session service every operation
// returns at once: nothing is built or queued, and the callback is released
// without being called.
//
// Maps and lists that a command keeps are deep copies taken at the call: the
// command reads them later on a worker thread, so a change the caller makes
// afterwards, at any depth, must not reach it.
//
// Threading: used on the client's main thread only; no lock, no state but the
// bound pointer.
//
// The operations are defined by the kind of command they build, in
// CommanderThriftOperations.cc (talk, buddy, shop, channel),
// CommanderMyHomeOperations.cc and CommanderTimelineOperations.cc; the command
// and the flags of each operation are its route (CommanderRoutes.h).
#include <Quorvane/ICommanderService.h>
#include <Quorvane/ISessionService.h>
#include <Singleton.h>

namespace kavo {
namespace thrift {

class CCommanderService : public ICommanderService, public CSingletonT<CCommanderService> {
 public:
  CCommanderService();
  ~CCommanderService() override;
  CCommanderService(const CCommanderService&) = delete;
  CCommanderService& operator=(const CCommanderService&) = delete;

  // Binds the session service (not owned); a later call replaces it, and
  // null unbinds.
  void Initialize(ISessionService* sessionService);

#define KAVO_OVERRIDE_COMMANDER_OPERATION(number, name, parameters) void name parameters override;
  KAVO_TALK_COMMANDER_OPERATIONS(KAVO_OVERRIDE_COMMANDER_OPERATION)
  KAVO_BUDDY_COMMANDER_OPERATIONS(KAVO_OVERRIDE_COMMANDER_OPERATION)
  KAVO_SHOP_COMMANDER_OPERATIONS(KAVO_OVERRIDE_COMMANDER_OPERATION)
  KAVO_CHANNEL_COMMANDER_OPERATIONS(KAVO_OVERRIDE_COMMANDER_OPERATION)
  KAVO_MYHOME_COMMANDER_OPERATIONS(KAVO_OVERRIDE_COMMANDER_OPERATION)
  KAVO_TIMELINE_COMMANDER_OPERATIONS(KAVO_OVERRIDE_COMMANDER_OPERATION)
#undef KAVO_OVERRIDE_COMMANDER_OPERATION

 private:
  // Builds the command of the operation's route, lets `fill` give it its
  // values, and queues it with the route's flags. Unbound: does nothing.
  template <class Route, class Fill>
  void __send(Fill&& fill);
  // The same, for a command that holds one callback: `fill` gives it its
  // values, then the command takes the callback.
  template <class Route, class Fill>
  void __send(CommanderCallback callback, Fill&& fill);
  template <class Route>
  void __send(CommanderCallback callback);

  ISessionService* m_pSessionService;
};

}  // namespace thrift
}  // namespace kavo
