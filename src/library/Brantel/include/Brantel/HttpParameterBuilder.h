#pragma once
// The request-body builder of the HTTP client: turns the parameters of one
// request into its body, encoded as a form text, one raw octet stream or a
// multipart form with a fixed boundary, and hands it out piece by piece.
//
// Ownership: every CHttpClient owns one builder. Files named by file
// parameters are opened on their first read and closed by the builder.
// Threading: the builder has no lock; its owner serialises all calls (the
// HTTP client holds its builder lock around each).
#include <Brantel/Export.h>
#include <Brantel/StreamBuffer.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Brantel {

enum HTTP_PARAM_TYPE {
  HTTP_PARAM_TEXT = 0,    // a text value
  HTTP_PARAM_FILE = 1,    // a file named by its UTF-8 path; must exist when added
  HTTP_PARAM_STREAM = 2,  // bytes held in memory, copied in when added
};

enum HTTP_TRANSFER_TYPE {
  HTTP_TRANSFER_FORM = 1,          // key=value pairs joined by "&"
  HTTP_TRANSFER_OCTET_STREAM = 2,  // the raw bytes of the one file or stream
  HTTP_TRANSFER_MULTIPART = 3,     // multipart form with kMultipartBoundary
};

inline constexpr char kMultipartBoundaryStart[] = "--";
inline constexpr char kMultipartBoundaryEnd[] = "--\r\n";
// The fixed boundary; peers rely on it.
inline constexpr char kMultipartBoundary[] = "------abc79YGY19-81CMY19-09YCW20--";
inline constexpr char kContentTypeOctetStream[] = "application/octet-stream";
// Room made in the output for one piece, and the file read buffer.
inline constexpr int kHttpPieceReserve = 65536;
// Piece size of a new builder.
inline constexpr unsigned int kHttpDefaultPieceSize = 16384;

// One parameter, copied by value into the builder's list.
struct BRANTEL_API HTTP_PARAM {
  HTTP_PARAM();
  HTTP_PARAM(const HTTP_PARAM& other);
  HTTP_PARAM& operator=(const HTTP_PARAM& other);
  ~HTTP_PARAM();

  std::string key;
  std::string value;  // text value or file path, UTF-8; empty for a stream
  HTTP_PARAM_TYPE type;
  uint32_t offset;    // first byte of a file's data that is sent
  CStreamBuffer data; // bytes of a stream parameter
  FILE* file;         // open while the file is being read; owned by the builder
  // Data bytes of this parameter in the body, fixed by MeasureContentLength so
  // that exactly the announced bytes are sent even when the file changes
  // size meanwhile; -1 until measured.
  int64_t measured;
};

class BRANTEL_API CHttpParameterBuilder {
 public:
  CHttpParameterBuilder();
  virtual ~CHttpParameterBuilder();
  CHttpParameterBuilder(const CHttpParameterBuilder&) = delete;
  // Copies the valid flag, the multipart flag, the transfer type and the
  // parameter list (open files are not shared: the copy opens its own).
  CHttpParameterBuilder& operator=(const CHttpParameterBuilder& other);

  // A text (0) or file (1) parameter; the value (text or path) is taken as
  // UTF-8 when it converts from UTF-8, else from the multibyte encoding.
  // Refused for a null key or value and for type 2; a missing file is
  // refused and clears the valid flag.
  bool AddParameter(const char* pszKey, const char* pszValue, HTTP_PARAM_TYPE type);
  // A file parameter with the key "file" whose data starts at `offset`.
  bool AddParameter(const char* pszLocalPath, unsigned long offset);
  // A stream parameter; the bytes are copied. Refused for a null key or data
  // or a size that is not positive.
  bool AddParameter(const char* pszKey, const char* data, int size);
  // Removes the first parameter with exactly this key.
  bool Delete(const char* pszKey);
  // Drops every parameter; multipart off, valid, form, empty log text.
  bool Clear();

  bool IsValid() const { return m_bValid; }
  // Decides and returns the transfer type; read state 0.
  HTTP_TRANSFER_TYPE Commit();
  // Rewinds for a new send: valid, first parameter, read state 0, files closed.
  void ResetStream();
  // The exact length of the body that Read hands out, and fixes each file's
  // share of it. 0 without parameters.
  int64_t MeasureContentLength();
  bool IsReadable() const { return m_nReadState != 2; }
  // Appends the next piece of the body to sbOutput. True when a piece
  // (possibly empty) was produced; false when nothing is left or reading
  // failed (a file that cannot be opened or that became shorter).
  bool Read(CStreamBuffer& sbOutput);
  // The whole body in one go, when it is a single parameter of bytes in
  // memory of at most `most` bytes and nothing of it was read yet: appended
  // to sbOutput, after which nothing is left to read. False, with nothing
  // read or changed, for any other body.
  bool ReadWholeStream(CStreamBuffer& sbOutput, int most);
  // What was written, for the request log; password values never appear.
  const char* GetLogData() const { return m_strLogData.c_str(); }

  HTTP_TRANSFER_TYPE GetTransferType() const { return m_eTransferType; }
  bool IsMultipart() const { return m_bMultipart; }
  void SetPieceSize(unsigned int size) { m_nPieceSize = size; }
  unsigned int GetPieceSize() const { return m_nPieceSize; }
  std::size_t GetParameterCount() const { return m_vtParameters.size(); }

  // Escapes a part name or file name for a Content-Disposition header: the
  // double quote, CR and LF become %22, %0D and %0A, so neither can end the
  // quoted string or the header line.
  static std::string EscapeDispositionValue(const std::string& text);

 private:
  HTTP_TRANSFER_TYPE __DecideTransferType();
  int64_t __GetParameterSize(HTTP_PARAM& param);
  int64_t __GetFileDataSize(HTTP_PARAM& param);
  std::string _BuildContentDisposition(const HTTP_PARAM& param) const;
  std::string _BuildContentType(const HTTP_PARAM& param) const;
  std::string __BuildMultipartHeader(const HTTP_PARAM& param) const;
  std::string __BuildMultipartLogHeader(const HTTP_PARAM& param) const;
  bool __BuildFormDataParameter(CStreamBuffer& sbOutput);
  bool __BuildMultipartParameter(CStreamBuffer& sbOutput);
  bool __BuildOctetStreamParameter(CStreamBuffer& sbOutput);
  // Appends data of the current parameter; `finished` tells whether it ended.
  bool __ReadParameterData(HTTP_PARAM& param, CStreamBuffer& sbOutput, int64_t room, bool& finished);
  void __NextParameter();
  void __CloseFiles();

  int32_t m_nCurrentParameter;
  int64_t m_nWrittenOfCurrent;
  unsigned int m_nPieceSize;
  bool m_bMultipart;
  HTTP_TRANSFER_TYPE m_eTransferType;
  int32_t m_nReadState;
  bool m_bValid;
  std::vector<HTTP_PARAM> m_vtParameters;
  std::string m_strLogData;
  bool m_bHeaderWritten;  // the current multipart parameter's header went out
};

}  // namespace Brantel
