#pragma once
// The body of the update-information document fuzzer
// (update_document_fuzzer.cc), shared with the test that replays the inputs
// it found (tests/update_document_fuzz_regression_test.cc).
//
// The input is a response body as the fetch receives it. It goes through the
// fetch's preparation (strict UTF-8, then the cut to the first "<" and the
// last ">") and, when anything is left, through RemoteUpdateInfo::Load, which
// parses a non-empty text without fetching. The cut text is loaded whether or
// not the body was UTF-8, since Load itself takes any text. Checked:
//   - the cut is empty or runs from the body's first "<" to its last ">";
//     the preparation accepts exactly the non-empty UTF-8 bodies and then
//     hands out the cut;
//   - a load gives 0 or 2002 (never a fetch failure), and 0 exactly when the
//     document is marked loaded, with a non-empty version;
//   - only the document's flag bits are set, the agreement flag is 0 or 1;
//   - every kept module has its three values, its digest in lower case;
//   - the store lookup gives, for each kept country, the first url kept for
//     it;
//   - a second load of the same text into the same object gives the same
//     code and keeps the same texts and lists, with no flag cleared; a fresh
//     object gives the same result;
//   - every kept module's path, made as the module check makes it for a
//     relative, an absolute and the root application directory, is either
//     refused or split into non-empty components below that directory, none
//     of them ".", "..", or holding a "/" or a zero byte.
// A broken promise prints "update document fuzz: <what>" and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleCheck.h"
#include "UpdateHelpers.h"
#include "UpdateInfo.h"

namespace update_document_fuzz {

inline void Fail(const char* what) {
  std::fprintf(stderr, "update document fuzz: %s\n", what);
  std::abort();
}

inline void Expect(bool holds, const char* what) {
  if (!holds) Fail(what);
}

inline bool SameModules(const RemoteUpdateInfo& a, const RemoteUpdateInfo& b) {
  if (a.m_vecModules.size() != b.m_vecModules.size()) return false;
  for (std::size_t i = 0; i < a.m_vecModules.size(); ++i) {
    const RemoteUpdateInfo::MODULE_INFO& x = a.m_vecModules[i];
    const RemoteUpdateInfo::MODULE_INFO& y = b.m_vecModules[i];
    if (x.filename != y.filename || x.path != y.path || x.md5hash != y.md5hash) return false;
  }
  return true;
}

inline bool SameStoreUrls(const RemoteUpdateInfo& a, const RemoteUpdateInfo& b) {
  if (a.m_vecAppStoreUrls.size() != b.m_vecAppStoreUrls.size()) return false;
  for (std::size_t i = 0; i < a.m_vecAppStoreUrls.size(); ++i) {
    if (a.m_vecAppStoreUrls[i].country != b.m_vecAppStoreUrls[i].country ||
        a.m_vecAppStoreUrls[i].url != b.m_vecAppStoreUrls[i].url) {
      return false;
    }
  }
  return true;
}

inline bool SameTexts(const RemoteUpdateInfo& a, const RemoteUpdateInfo& b) {
  return a.m_strAppId == b.m_strAppId && a.m_strVersion == b.m_strVersion &&
         a.m_strUpdateLink == b.m_strUpdateLink && a.m_strUpdateHash == b.m_strUpdateHash &&
         a.m_strSetupLink == b.m_strSetupLink && a.m_strSetupHash == b.m_strSetupHash;
}

inline void CheckKept(RemoteUpdateInfo& info, int code) {
  Expect(code == PLUVET_OK || code == PLUVET_UNUSABLE_DOCUMENT, "a load of a given text gave another code");
  Expect((code == PLUVET_OK) == info.m_bLoaded, "the loaded mark disagrees with the code");
  if (info.m_bLoaded) Expect(!info.m_strVersion.empty(), "loaded without a version");
  Expect((info.m_nFlags & ~(PLUVET_FLAG_SILENT | PLUVET_FLAG_FORCE | PLUVET_FLAG_APPSTORE)) == 0,
         "a flag bit the document cannot set");
  Expect(info.m_nLicenseAgreement == 0 || info.m_nLicenseAgreement == 1, "agreement flag neither 0 nor 1");
  for (const RemoteUpdateInfo::MODULE_INFO& module : info.m_vecModules) {
    Expect(!module.filename.empty() && !module.path.empty() && !module.md5hash.empty(),
           "a module kept without all its values");
    for (char c : module.md5hash) Expect(c < 'A' || c > 'Z', "an upper-case digest kept");
  }
  const std::vector<RemoteUpdateInfo::AppStoreUrlInfo>& urls = info.m_vecAppStoreUrls;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::size_t first = 0;
    while (urls[first].country != urls[i].country) ++first;
    Expect(info.GetAppStoreUrl(urls[i].country) == urls[first].url, "the store lookup missed the first url");
  }
}

inline void CheckModulePaths(const RemoteUpdateInfo& info) {
  for (const RemoteUpdateInfo::MODULE_INFO& module : info.m_vecModules) {
    for (const char* appDir : {"Kavo.app", "/Applications/Kavo.app/", "/"}) {
      std::string path = module.path;
      ReplaceTxt(path, "%MAIN%", appDir);
      AddSlashToPath(path);
      path += module.filename;
      std::vector<std::string> parts{"stale"};
      const bool inside = module_check::ModulePathParts(appDir, path, parts);
      if (!inside) {
        Expect(parts.empty(), "a refused module path left components");
        continue;
      }
      Expect(!parts.empty(), "a module path accepted without a file");
      std::string base = appDir;
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      Expect(path.compare(0, base.size(), base) == 0, "a module path accepted outside the application's text");
      Expect(base == "/" || path[base.size()] == '/', "a module path accepted beside the application");
      std::size_t at = base.size();
      for (const std::string& part : parts) {
        Expect(!part.empty() && part != "." && part != "..", "an empty, \".\" or \"..\" component kept");
        Expect(part.find('/') == std::string::npos && part.find('\0') == std::string::npos,
               "a component holding a slash or a zero byte");
        at = path.find(part, at);
        Expect(at != std::string::npos, "a component not found in order in the path");
        at += part.size();
      }
    }
  }
}

inline void FuzzUpdateDocument(const uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  const std::string cut = CutToMarkup(body);
  if (!cut.empty()) {
    const std::size_t first = body.find('<');
    Expect(cut.front() == '<' && cut.back() == '>', "the cut does not run from '<' to '>'");
    Expect(body.compare(first, cut.size(), cut) == 0, "the cut does not start at the first '<'");
    Expect(first + cut.size() - 1 == body.rfind('>'), "the cut does not end at the last '>'");
  } else {
    const std::size_t first = body.find('<');
    const std::size_t last = body.rfind('>');
    Expect(first == std::string::npos || last == std::string::npos || last < first, "markup cut away");
  }

  std::string document;
  const bool accepted = PrepareDocumentBody(body, document);
  Expect(accepted == (!body.empty() && IsStrictUtf8(body)), "the preparation judged the body wrongly");
  if (accepted) Expect(document == cut, "the preparation handed out something else than the cut");
  // An empty text would make Load fetch.
  if (cut.empty()) return;

  RemoteUpdateInfo info;
  const int code = info.Load(cut);
  CheckKept(info, code);
  CheckModulePaths(info);

  const RemoteUpdateInfo before = info;
  const int again = info.Load(cut);
  CheckKept(info, again);
  Expect(again == code, "a second load of the same text gave another code");
  Expect(SameTexts(before, info), "a second load changed the texts");
  Expect((info.m_nFlags & before.m_nFlags) == before.m_nFlags, "a second load cleared a flag");
  Expect(info.m_nLicenseAgreement >= before.m_nLicenseAgreement, "a second load cleared the agreement flag");
  if (code == PLUVET_OK) {
    Expect(SameModules(before, info) && SameStoreUrls(before, info), "a second load changed the lists");
  }

  RemoteUpdateInfo fresh;
  Expect(fresh.Load(cut) == code, "a fresh object gave another code");
  Expect(SameTexts(fresh, info) && fresh.m_nFlags == info.m_nFlags &&
             fresh.m_nLicenseAgreement == info.m_nLicenseAgreement,
         "a fresh object read the root differently");
  if (code == PLUVET_OK) Expect(SameModules(fresh, info) && SameStoreUrls(fresh, info), "a fresh object read other lists");
}

}  // namespace update_document_fuzz
