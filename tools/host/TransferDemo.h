#pragma once
// The stand-in host's transfer step with the communication module, against an
// object-storage server of its own: the host starts the server in process (the
// HTTP test peer over TLS with certificates made at run time, on a loopback
// port; it stores uploads, serves downloads and object information, and
// refuses transfers that do not carry the host's access token), trusts the
// test CA, loads and initialises the module, points the host table's
// object-storage and profile hosts at the server and the user's Caches folder
// at a folder of the host's own, gets a transfer manager from the module's
// file-transfer service and initialises it with the access token. Then it
// uploads a message image, downloads it again into the cache, checks that the
// bytes came back unchanged and that they sit in the cache file that the
// manager names for that object, asks the object's information, deletes the
// manager, finalises and unloads the module, and stops the server.
//
// One line per step ("transfer: ... ok" or "transfer: ...: FAILED: why"),
// progress lines for each transfer, and one result line per transfer; every
// wait is bounded.
//
// The Caches folder is a process-wide setting of the common library: it is
// overridden for the step and the override removed afterwards, as is the
// trusted CA file, which is given back as it was.
//
// Threading: call from the thread that runs `core`'s main loop.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "HostCore.h"

struct TransferDemoSetup {
  std::string quorvanePath;  // the module to load
  // Where the host keeps its files: the image it sends (under "Outgoing")
  // and the user's Caches folder for the module (under "Caches"). Empty:
  // the host's data folder, "BrantelHost" in the user's Library folder.
  std::string dataFolder;
  // The token the server accepts, and the one the manager is initialised
  // with (empty: the accepted one).
  std::string token = "host-transfer-token";
  std::string managerToken;
  std::string messageId = "host-transfer-message";
  std::string oid = "host-transfer-image";
  std::size_t imageBytes = 256 * 1024;  // several progress calls each way
  std::chrono::milliseconds stepTimeout{20000};  // the longest wait of one step
};

// What the step saw, for a caller that checks it.
struct TransferDemoReport {
  unsigned short serverPort = 0;  // 0 when the server never listened
  std::string imagePath;          // the file uploaded
  std::string cachesFolder;       // the Caches folder the module was given
  bool managerMade = false;       // the file-transfer service gave a manager

  int uploadResult = -1;             // the upload's result code (HTTP status)
  std::string uploadOid;             // the object id it was reported for
  std::vector<int> uploadPercents;   // every progress call, in order
  bool serverStoredImage = false;    // the server holds the image's bytes under the oid

  int downloadStatus = -1;
  int downloadCode = -1;
  std::string downloadOid;
  std::string downloadPath;         // the local path of the download's result
  std::string cachePath;            // buildLocalPath for the same object
  std::vector<int> downloadPercents;
  bool bytesEqual = false;          // the downloaded file holds the uploaded bytes

  int infoStatus = -1;              // the object information's status
  std::string infoOid;
  std::string infoJson;             // the delivered dataset as JSON

  // The access header ("X-Kavo-Access") of every upload and download request
  // the server received, in order; "" for a request without one.
  std::vector<std::string> uploadTokens;
  std::vector<std::string> downloadTokens;

  std::string failure;  // the first failure; empty when the step succeeded
};

// Returns 0 on success, 1 on any failure (printed and in report->failure).
int RunTransferDemo(host::CHostCore& core, const TransferDemoSetup& setup, TransferDemoReport* report = nullptr);
