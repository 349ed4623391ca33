#pragma once
// The upgrader's downloader over the common library's HTTP client.
//
// One download is one GET, sent with "Accept-Encoding: identity" so that the
// file is stored exactly as the server holds it. Redirects (301, 302, 303,
// 307, 308 with a Location) are followed, up to a limit; their bodies are not
// stored. A final status outside 2xx is a failure (the body is an error page,
// not the file). The transfer fails when no data arrives for the stall time.
//
// The client's I/O thread writes the body to the destination file and posts
// each event to the upgrader's main loop; the delegate is called only there,
// and never after its download was deleted.
#include <chrono>
#include <memory>

#include "UpgraderPlatform.h"

namespace upgrader {

struct HttpDownloaderOptions {
  // How long the transfer may go without any data before it fails.
  std::chrono::milliseconds stall{60000};
  // Redirects followed before the download fails.
  int maxRedirects = 5;
};

std::unique_ptr<IDownloader> CreateHttpDownloader(const HttpDownloaderOptions& options);

}  // namespace upgrader
