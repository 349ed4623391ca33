// A client that ends without Brantel::Finalize while a background load is in
// flight on the library's runner: the library's process-wide objects end on
// their own at unload, and their order must let the runner stop and join its
// load while the resource cache still exists. Run in a child process (the
// library probe), which the sanitizers watch as they watch the tests.
#include <gtest/gtest.h>

#include <ScriptedPeer.h>
#include <TempDir.h>

#include <chrono>
#include <string>

#include "child_process_support.h"

namespace {

using testing_peers::Script;
using testing_peers::ScriptedPeer;

TEST(LibraryUnloadTest, ExitWithALoadInFlightOnTheLibraryRunner) {
  // The peer answers the head of a long body and then stays silent: the load
  // is inside the cache, waiting for the rest, when the client exits.
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n")
                        .Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")
                        .Stall());
  testing_support::TempDir home;
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/slow.png";
  child_process::Child child(BRANTEL_LIBRARY_PROBE, {"unload", home.path(), url}, home.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForOutput("queued", std::chrono::seconds(60))) << child.Errors();
  ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", std::chrono::seconds(60))) << child.Errors();

  child.CloseInput();  // the client returns from main
  ASSERT_TRUE(child.Wait(std::chrono::seconds(120), 4L << 20)) << child.killedFor() << "\n" << child.Errors();
  EXPECT_TRUE(child.exitedNormally()) << child.Errors();
  EXPECT_EQ(child.exitCode(), 0) << child.Errors();
  EXPECT_FALSE(child_process::HasSanitizerReport(child.Errors())) << child.Errors();
}

}  // namespace
