// The localization table of a strings file: entries `"key" = "value";`,
// with /* */ and // comments and whitespace anywhere between the tokens.
// Quoted texts know the escapes \" \\ \n \t \r and \Uxxxx (a UTF-16 unit,
// pairs of surrogates joined, written as UTF-8). A malformed entry is skipped
// up to its ";" and the entries after it still count.
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <Brantel/StringUtility.h>

#include "UpdaterPlatform.h"
#include "UpgraderLinux.h"

namespace upgrader {

namespace {

void AppendUtf8(std::string& out, unsigned long code) {
  out += Brantel::wcs_to_utf8(std::wstring(1, static_cast<wchar_t>(code)));
}

class StringsParser {
 public:
  explicit StringsParser(const std::string& text) : text_(text) {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;
  }

  std::map<std::string, std::string> Parse() {
    std::map<std::string, std::string> table;
    for (;;) {
      SkipSpaceAndComments();
      if (at_ >= text_.size()) break;
      const std::size_t start = at_;
      std::string key;
      std::string value;
      if (ReadQuoted(key) && Expect('=') && ReadQuoted(value) && Expect(';')) {
        table[key] = value;
      } else {
        at_ = start;
        SkipEntry();
      }
    }
    return table;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }

  void SkipSpaceAndComments() {
    while (!AtEnd()) {
      const char c = text_[at_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++at_;
      } else if (text_.compare(at_, 2, "//") == 0) {
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string::npos ? text_.size() : end + 1;
      } else if (text_.compare(at_, 2, "/*") == 0) {
        const std::size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  bool Expect(char c) {
    SkipSpaceAndComments();
    if (AtEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // Four hexadecimal digits at `at_`, consumed.
  bool ReadUnit(unsigned long& unit) {
    if (at_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_ + i];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      unit = unit * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    at_ += 4;
    return true;
  }

  bool ReadQuoted(std::string& out) {
    SkipSpaceAndComments();
    if (AtEnd() || text_[at_] != '"') return false;
    ++at_;
    while (!AtEnd()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) return false;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'U':
        case 'u': {
          unsigned long unit = 0;
          if (!ReadUnit(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned long low = 0;
            if (text_.compare(at_, 2, "\\U") != 0 && text_.compare(at_, 2, "\\u") != 0) return false;
            at_ += 2;
            if (!ReadUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, unit);
          break;
        }
        default:
          return false;
      }
    }
    return false;  // the text never ends
  }

  // Skips a malformed entry from its start up to and including its ";"
  // (one outside quoted texts and comments), or to the end. Quoted texts
  // are skipped by their quotes alone, so a bad escape inside one does not
  // shift what follows.
  void SkipEntry() {
    while (!AtEnd()) {
      SkipSpaceAndComments();
      if (AtEnd()) return;
      const char c = text_[at_++];
      if (c == ';') return;
      if (c != '"') continue;
      while (!AtEnd()) {
        const char inside = text_[at_++];
        if (inside == '\\') {
          if (!AtEnd()) ++at_;
        } else if (inside == '"') {
          break;
        }
      }
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

class StringsTable : public ILocalization {
 public:
  explicit StringsTable(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  std::string Text(const std::string& key) const override {
    auto found = table_.find(key);
    return found == table_.end() ? std::string() : found->second;
  }

 private:
  std::map<std::string, std::string> table_;
};

}  // namespace

std::unique_ptr<ILocalization> LoadLocalization(const std::string& stringsFile) {
  std::ifstream in(stringsFile, std::ios::binary);
  std::map<std::string, std::string> table;
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    table = StringsParser(content).Parse();
  } else {
    updater::SystemLog().Write("cannot read the strings file " + stringsFile);
  }
  return std::make_unique<StringsTable>(std::move(table));
}

std::string DefaultLocalizationPath() {
  std::string folder = updater::ExecutableFolder();  // ".../Contents/MacOS/"
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return std::string();
  return folder.substr(0, slash + 1) + "Resources/InfoPlist.strings";
}

}  // namespace upgrader
