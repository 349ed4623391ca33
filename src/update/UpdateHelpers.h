#pragma once
// Small helpers of the update-information library: the document's fetch and
// its preparation for the parser, the installed version, the sandbox data
// folder, path and text edits, and the MD5 digest of a file.
//
// Threading: none of them keeps state; GetRemoteFile blocks the caller for
// the fetch (10 seconds at most).
#include <cstddef>
#include <string>

// OpenSSL's digest context, kept behind a pointer.
struct evp_md_ctx_st;

// Where the update-information document lies: "http://" + the update host +
// this path.
inline constexpr char kUpdateDocumentPath[] = "/pelox/KAVO/osx/update_remote_info.xml";

// GETs `url` synchronously, giving up 10 seconds after the start whatever
// the server sends meanwhile. 0 with the prepared body
// (PrepareDocumentBody) in `body`; -1, with `body` emptied, for a failed
// exchange, a status other than 200, an empty body or a body that is not
// well-formed UTF-8.
int GetRemoteFile(const std::string& url, std::string& body);

// The most bytes of a document that the updater holds in memory (the update
// document, a release-notes page); a longer body fails its fetch.
inline constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;

// GETs `url` synchronously with a plain request (no headers of the host's).
// True when a whole response came back within `timeoutSeconds` of the start
// (connecting included), with its status in `status` and its body in `body`;
// false for a failed exchange, for one still going at that deadline (a
// server that trickles its answer a byte at a time included) and for a body
// longer than `maxBytes`, with `body` emptied.
bool FetchDocument(const std::string& url, int timeoutSeconds, std::string& body, int& status,
                   std::size_t maxBytes = kMaxDocumentBytes);

// The part of `body` from its first "<" to its last ">", both kept; empty
// when either is missing (or the last ">" comes before the first "<").
std::string CutToMarkup(const std::string& body);

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF, no sequence cut short. True for empty text.
bool IsStrictUtf8(const std::string& text);

// What the fetch does with a received body: false when it is empty or not
// strict UTF-8; else true with the cut text (CutToMarkup) in `document`.
bool PrepareDocumentBody(const std::string& body, std::string& document);

// The "CFBundleShortVersionString" of the application bundle at `appDir`;
// false with `version` emptied when it cannot be read.
bool GetProductVersion(const std::string& appDir, std::string& version);

// The sandbox data folder (made when missing); empty when there is none.
void GetSandboxDataFolder(std::string& folder);

// Appends "/" unless the path already ends in one; "" becomes "/".
void AddSlashToPath(std::string& path);

// Replaces every occurrence of `from` in `text` with `to`, left to right, never
// looking again at what was put in. An empty `from` changes nothing.
void ReplaceTxt(std::string& text, const std::string& from, const std::string& to);

// A 16-byte digest as 32 lower-case hexadecimal digits, high nibble first.
void _Hex2Str(const unsigned char* digest, std::string& out);

// An MD5 digest fed piece by piece. Update and Final return false when the
// digest cannot be made (then nothing more is taken).
class Md5Digest {
 public:
  static constexpr std::size_t kBytes = 16;
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;
  bool Update(const void* data, std::size_t size);
  // The digest's 16 bytes into `digest`.
  bool Final(unsigned char* digest);

 private:
  evp_md_ctx_st* m_context;
};

// The MD5 digest of a file's bytes into `digest` (16 bytes): 0 success, 1
// the file cannot be opened, 2 a read (or digest) failure. A null path gives
// 0 and leaves the digest untouched.
int md5_file(char* path, unsigned char* digest);
// The same without the null-path test.
int md5_file_char(const char* path, unsigned char* digest);
