#pragma once
// The day that RunDay plays (Day.h): its state, its peers and its steps.
// Day.cc runs and ends it; DayPeers.cc starts, serves and stops the peers;
// DaySteps.cc holds the client's steps.
//
// Threading: the process's main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Quorvane/ICommanderService.h>
#include <Quorvane/IHostService.h>
#include <Quorvane/ISessionService.h>
#include <Selvidor/IDataService.h>

#include "Day.h"
#include "DayListeners.h"
#include "GatewayCrypto.h"
#include "GatewayJournal.h"
#include "GatewayProgram.h"
#include "HostCore.h"
#include "HttpPeer.h"
#include "ModuleLoader.h"
#include "NginxFixture.h"
#include "ObjectStore.h"
#include "ScopedEnvironment.h"
#include "ScopedSettings.h"
#include "TestCertificates.h"

namespace day {

// The HTTP test peer's routes and the header that the steps check as well.
constexpr char kUploadPath[] = "/talk/m/upload.zuv";
constexpr char kDownloadPath[] = "/talk/m/download.zuv";
constexpr char kAccessHeader[] = "X-Kavo-Access";

// One key pair per process: the module reads the gateway's modulus once per
// process.
const testing_peers::GatewayKeyPair& GatewayKey();

class Day {
 public:
  explicit Day(const DaySetup& setup)
      : setup_(setup),
        peer_(testing_peers::TlsPeerOptions(certificates_.leaf(), /*plain_too=*/true)) {}
  ~Day() { End(); }

  // The steps up to the logout; false at the first that fails.
  bool Run();

  // Ends the day from wherever it got: the session, the transfer manager,
  // the modules, the common library, the peers. False when one of these
  // fails.
  bool End();

 private:
  // ---- Lines (Day.cc)

  void Pass(const std::string& step, const std::string& what);
  bool Fail(const std::string& step, const std::string& why);

  // Runs the main loop until `done` or the step's time is up, noting every
  // session status it sees.
  bool RunUntil(const std::function<bool()>& done);

  void NoteStatus();
  std::string Statuses() const;

  // ---- The peers (DayPeers.cc)

  bool StartPeers();

  // Message files on the object-storage host. Uploads and downloads without
  // the user's access token are refused with 401 and reach the store not at
  // all.
  void ServeObjectStorage();

  // The user's profile image, on the profile host over plain HTTP, at the
  // path of the user that the login named.
  void ServeProfileImage(const std::string& mid);

  // A timeline page, for a request that carries a channel token.
  void ServeTimeline();

  // The update document over plain HTTP: it offers the version one step
  // above the bundle's.
  bool ServeUpdateDocument(const std::string& step);

  // Stops the gateway and reads its journal and capture: the authentication
  // session's calls (the login path and the server-side logout) go over TLS
  // in the clear. With gateway encryption on, every other call goes over
  // plain HTTP encrypted, and the access token is never in what crossed
  // plain HTTP but in the encrypted header blocks; with it off, every call
  // goes over TLS in the clear.
  bool StopPeers();

  // Stops the gateway's reverse proxy and reads its log against the
  // gateway's journal: it refused no request and passed every call on in
  // the scheme it came in; every plain-HTTP request came with its body
  // chunked, no Content-Length beside it and no access token in a header.
  bool StopProxy(const std::vector<JournalLine>& journal);

  // ---- The client's steps (DaySteps.cc)

  bool PrepareFolders();
  bool InitialiseLibrary();
  bool LoadModules();
  bool PointAtThePeers();
  bool LogIn();
  bool Poll();
  bool SendMessage();
  bool StoreMessages();
  bool UploadAndDownload();

  // Waits for the download that was started with `result` and `progress`,
  // ends its progress line, and checks that it succeeded with `expected` in
  // its file.
  bool FinishDownload(const std::string& step, ProgressLine& progress, const DownloadResult& result,
                      const std::string& expected);

  bool ReadTimeline();
  bool CheckForUpdate();
  bool LogOut();

  const DaySetup& setup_;

  // In the order of their making; each goes after everything made later.
  testing_peers::TestCertificates certificates_;
  testing_peers::ObjectStore store_;
  std::string profileImage_;
  testing_peers::HttpPeer peer_;
  testing_peers::GatewayProgram gateway_;
  std::unique_ptr<testing_peers::NginxServer> proxy_;
  // The gateway's own host, and the host the module calls it at: the
  // proxy's, behind a proxy.
  std::string folder_, journalFile_, captureFile_, gatewayHost_, apiHost_, peerHost_;
  std::string installed_, offered_;
  std::unique_ptr<testing_support::ScopedEnvironment> modulus_;
  std::unique_ptr<testing_support::ScopedEnvironment> updateHost_;
  std::unique_ptr<ScopedCaFile> caFile_;
  bool libraryInitialised_ = false;
  host::CHostCore core_;
  host::CModuleLoader quorvane_;
  host::CModuleLoader selvidor_;
  SessionListener listener_;
  std::vector<int> statuses_;
  kavo::thrift::ISessionService* session_ = nullptr;
  kavo::thrift::ICommanderService* commander_ = nullptr;
  kavo::IHostService* hosts_ = nullptr;
  kavo::IDataService* data_ = nullptr;
  std::string messageId_;
  bool ended_ = false;
  bool endedOk_ = false;
};

}  // namespace day
