/*
 * Checks the HTTP resource cache by loading one URL twice through the same loader. The first load
 * comes after the URL's entry is removed, so it must fetch from the server and leave a file at the
 * cache's path. The demo then appends a marker to that file. The second load must return exactly
 * the marked bytes, which only the copy on disk holds. The entry is removed again at the end.
 */
#include "ResourceDemo.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include <Brantel/FileUtility.h>
#include <Brantel/HttpResource.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/StringUtility.h>

namespace {

std::string HostOf(const std::string& url) {
  std::string host;
  unsigned short port = 0;
  std::string path;
  // A failed parse gives an empty host, which RunResourceDemo reports as not an http URL; the port
  // and path are discarded.
  if (!Brantel::parseUrl(url, host, port, path)) return std::string();
  return host;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int RunResourceDemo(const std::string& url) {
  const std::string host = HostOf(url);
  if (host.empty()) {
    std::printf("resource: not an http URL: %s\n", url.c_str());
    return 1;
  }
  // Adding the host to the white list comes before any load.
  Brantel::g_httpCache.AddWhiteListHost(host.c_str());
  // Start from a cold cache so the first load goes to the server.
  Brantel::g_httpCache.RemoveResource(url.c_str());
  std::printf("resource: cache folder %s\n", Brantel::g_httpCache.GetCacheDir().c_str());

  std::unique_ptr<Brantel::IHttpResource> loader(Brantel::CHttpResourceFactory::CreateHttpResource());
  Brantel::CStreamBuffer first;
  // An empty first body also counts as a failure, so a 0-byte answer cannot pass as loaded.
  if (!loader->Load(url.c_str(), first) || first.empty()) {
    std::printf("resource: first load of %s failed\n", url.c_str());
    return 1;
  }
  const std::string path = Brantel::g_httpCache.GetCachedResourcePath(url.c_str());
  if (!Brantel::file_exists(path.c_str())) {
    std::printf("resource: first load was not stored\n");
    return 1;
  }
  std::printf("resource: first load: %d bytes from the server, stored as %s\n", first.size(), path.c_str());

  // The stored copy is marked, so a body coming from disk is recognisable.
  const std::string stored = ReadWholeFile(path);
  const std::string marked = stored + "\n[stored copy]";
  {
    // The stream is closed at the end of this block, before the second load reads the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(marked.data(), static_cast<std::streamsize>(marked.size()));
  }
  Brantel::CStreamBuffer second;
  const bool ok = loader->Load(url.c_str(), second);
  const std::string body(second.GetBuffer() ? second.GetBuffer() : "", second.size());
  // The entry is removed before the result is checked, so the marked copy does not stay in the
  // cache whatever the outcome.
  Brantel::g_httpCache.RemoveResource(url.c_str());
  if (!ok || body != marked) {
    std::printf("resource: second load did not come from disk (%d bytes)\n", second.size());
    return 1;
  }
  std::printf("resource: second load: %d bytes served from disk, no request (the stored copy carries a marker the server never sent)\n", second.size());
  return 0;
}
