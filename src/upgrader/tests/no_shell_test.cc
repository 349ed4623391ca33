// Product code never runs a shell: no system(), no popen(), no exec of a
// shell, no "sh"/"bash" spawned with "-c". The sources under src/ (less the
// tests and the fuzzers) are scanned with comments dropped, and the product
// binaries' dynamic symbol tables are read: neither `system` nor `popen` may
// be imported. The scanner and the ELF reader are checked on samples first.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- The source scanner.

struct Literal {
  std::string value;
  std::size_t offset;
};

// The code with comments and the contents of string and character literals
// replaced by blanks (newlines kept, so offsets and lines stay), and the
// string literals found.
struct LexedCode {
  std::string blanked;
  std::vector<Literal> literals;
};

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

LexedCode Lex(const std::string& code) {
  LexedCode lexed;
  lexed.blanked = code;
  std::string& out = lexed.blanked;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (code.compare(i, 2, "//") == 0) {
      std::size_t end = code.find('\n', i);
      if (end == std::string::npos) end = code.size();
      blank(i, end);
      i = end;
    } else if (code.compare(i, 2, "/*") == 0) {
      std::size_t end = code.find("*/", i + 2);
      end = end == std::string::npos ? code.size() : end + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"' &&
               (i == 0 || !IsIdentifierChar(code[i - 1]) || code.compare(i - 2, 2, "u8") == 0 ||
                code[i - 1] == 'L' || code[i - 1] == 'u' || code[i - 1] == 'U')) {
      const std::size_t open = code.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = code.find(close, open + 1);
      if (end == std::string::npos) end = code.size();
      lexed.literals.push_back({code.substr(open + 1, end - open - 1), i});
      blank(i + 2, end + close.size() - 1);
      i = std::min(code.size(), end + close.size());
    } else if (c == '"' || (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(code[i - 1]))))) {
      // A string or character literal; a quote after a digit or letter is
      // a digit separator (1'000) or part of a prefix handled above.
      std::size_t j = i + 1;
      while (j < code.size() && code[j] != c && code[j] != '\n') j += code[j] == '\\' ? 2 : 1;
      if (c == '"') lexed.literals.push_back({code.substr(i + 1, std::min(j, code.size()) - i - 1), i});
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return lexed;
}

struct Finding {
  int line;
  std::string what;
  bool operator==(const Finding& other) const { return line == other.line && what == other.what; }
};

std::ostream& operator<<(std::ostream& out, const Finding& f) { return out << f.line << ": " << f.what; }

bool IsShell(const std::string& literal) {
  static const std::regex kShell(R"(^(/usr)?(/bin/)?(sh|bash|dash|zsh|ksh)$)");
  return std::regex_match(literal, kShell);
}

bool IsCommandFlag(const std::string& literal) {
  static const std::regex kFlag(R"(^-[a-z]*c[a-z]*$)");
  return std::regex_match(literal, kFlag);
}

std::vector<Finding> ScanCode(const std::string& code) {
  const LexedCode lexed = Lex(code);
  const std::string& text = lexed.blanked;
  // The statement of each offset: a ";" ends one, and so do "{" and "}"
  // outside parentheses (blocks; braced lists of arguments stay in theirs).
  std::vector<int> statementAt(text.size() + 1, 0);
  int depth = 0;
  for (std::size_t i = 0, statement = 0; i < text.size(); ++i) {
    statementAt[i] = static_cast<int>(statement);
    const char c = text[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ';' || (depth == 0 && (c == '{' || c == '}'))) ++statement;
    if (c == ';') depth = 0;
  }
  auto lineAt = [&](std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
  };
  std::vector<Finding> findings;

  static const std::regex kCall(R"((^|[^A-Za-z0-9_.>:])((std\s*)?::\s*)?(system|popen)\s*\()");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall); it != std::sregex_iterator(); ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position(4));
    findings.push_back({lineAt(at), it->str(4) + "("});
  }

  std::map<int, std::vector<const Literal*>> literalsOf;
  for (const Literal& literal : lexed.literals) literalsOf[statementAt[literal.offset]].push_back(&literal);

  static const std::regex kExec(R"((^|[^A-Za-z0-9_])(exec(l|lp|le|v|vp|vpe|ve)|posix_spawnp?)\s*\()");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kExec); it != std::sregex_iterator(); ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position(2));
    for (const Literal* literal : literalsOf[statementAt[at]]) {
      if (IsShell(literal->value)) {
        findings.push_back({lineAt(at), it->str(2) + " of \"" + literal->value + "\""});
        break;
      }
    }
  }
  for (const auto& [statement, literals] : literalsOf) {
    const Literal* shell = nullptr;
    bool flag = false;
    for (const Literal* literal : literals) {
      if (IsShell(literal->value) && shell == nullptr) shell = literal;
      flag = flag || IsCommandFlag(literal->value);
    }
    if (shell != nullptr && flag) findings.push_back({lineAt(shell->offset), "\"" + shell->value + "\" with -c"});
  }
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
  findings.erase(std::unique(findings.begin(), findings.end(),
                             [](const Finding& a, const Finding& b) { return a.line == b.line; }),
                 findings.end());
  return findings;
}

TEST(NoShellScanner, FindsShellUseAndIgnoresLookAlikes) {
  const struct {
    const char* name;
    const char* code;
    std::vector<int> lines;  // of the findings
  } cases[] = {
      {"system", "int r = system(\"ls\");", {1}},
      {"std::system", "void f() {\n  std::system(cmd.c_str());\n}", {2}},
      {"::popen with a blank", "FILE* f = ::popen (cmd, \"r\");", {1}},
      {"call split over lines", "x();\nsystem\n  (cmd);", {2}},
      {"in comments", "// system(\"ls\")\n/* popen(\n */ int x;", {}},
      {"in a string", "Log(\"system(\"); Log(\"popen(x)\");", {}},
      {"look-alike names",
       "std::filesystem::path p; boost::system::error_code e; SystemLog().Write(x);\n"
       "subsystem(1); obj.system(2); ptr->popen(3); my_system(4); Filesystem(5);",
       {}},
      {"execl of /bin/sh", "execl(\"/bin/sh\", \"sh\", \"-c\", cmd, nullptr);", {1}},
      {"execlp of sh without -c", "execlp(\"sh\", \"sh\", script, nullptr);", {1}},
      {"spawn of bash -c", "int s = RunProgramAndWait(\"/bin/bash\",\n    {\"-c\", command});", {1}},
      {"combined flags", "args = {\"sh\", \"-ec\", x};", {1}},
      {"zsh path", "Launch(\"/usr/bin/zsh\", {\"-c\", x});", {1}},
      {"shell and -c in different statements", "a = \"sh\";\nb = \"-c\";", {}},
      {"shell and -c in different blocks", "if (x) { Use(\"sh\") } else { Flag(\"-c\") }", {}},
      {"chmod's own -c", "RunProgramAndWait(\"/bin/chmod\", {\"-c\", \"755\", path});", {}},
      {"exec of a tool", "execv(tool.c_str(), argv); posix_spawn(&pid, path, nullptr, nullptr, argv, environ);", {}},
      {"a quote character", "char q = '\"'; int n = 1'000; system(x);", {1}},
      {"escaped quote", "Log(\"say \\\"system(\\\" here\"); popen(x, \"r\");", {1}},
      {"raw string", "auto s = R\"x(system(\")\" popen()x\";\nsystem(y);", {2}},
      {"words in a raw string", "auto s = R\"(sh -c)\";", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> lines;
    for (const Finding& f : ScanCode(c.code)) lines.push_back(f.line);
    EXPECT_EQ(lines, c.lines);
  }
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NoShell, ProductSourcesNeverRunAShell) {
  const fs::path root = PRODUCT_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::vector<std::string> findings;
  int scanned = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "tests" || name == "fuzz")) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string extension = it->path().extension().string();
    if (!it->is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
    ++scanned;
    for (const Finding& f : ScanCode(ReadWhole(it->path()))) {
      findings.push_back(it->path().lexically_relative(root).string() + ":" + std::to_string(f.line) + ": " +
                         f.what);
    }
  }
  EXPECT_GT(scanned, 0);
  std::string report;
  for (const std::string& f : findings) report += "  src/" + f + "\n";
  EXPECT_TRUE(findings.empty()) << "product code runs a shell:\n" << report;
}

// ---- The product binaries' imports.

// The names of the symbols that the ELF file at `path` takes from other
// objects: the undefined entries of its dynamic symbol table.
bool ImportedSymbols(const std::string& path, std::set<std::string>& names, std::string& error) {
  const std::string data = ReadWhole(path);
  auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= data.size() && size <= data.size() - offset;
  };
  if (data.size() < sizeof(Elf64_Ehdr) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0) {
    error = "not an ELF file";
    return false;
  }
  if (data[EI_CLASS] != ELFCLASS64 || data[EI_DATA] != ELFDATA2LSB) {
    error = "not a little-endian 64-bit ELF file";
    return false;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, data.data(), sizeof header);
  if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
    error = "bad section table";
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), data.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  // A shared object or a program lists what it takes from others in its
  // dynamic symbol table; a relocatable object (a static library's member)
  // in its symbol table.
  const std::uint32_t wanted = header.e_type == ET_REL ? SHT_SYMTAB : SHT_DYNSYM;
  bool found = false;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != wanted) continue;
    found = true;
    if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym) ||
        !fits(section.sh_offset, section.sh_size)) {
      error = "bad dynamic symbol table";
      return false;
    }
    const Elf64_Shdr& strings = sections[section.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) {
      error = "bad string table";
      return false;
    }
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, data.data() + section.sh_offset + at, sizeof symbol);
      if (symbol.st_shndx != SHN_UNDEF || symbol.st_name == 0 || symbol.st_name >= strings.sh_size) continue;
      const char* name = data.data() + strings.sh_offset + symbol.st_name;
      names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
  }
  if (!found) error = "no dynamic symbol table";
  return found;
}

// This test program calls `system` on purpose (it is no product): the reader
// must see that in the program's own object file. (The program itself may
// not import it: a sanitizer runtime linked into a program defines it.)
int (*volatile g_systemReference)(const char*) = &::system;

TEST(NoShellElfReader, SeesWhatAnObjectCalls) {
  ASSERT_NE(g_systemReference, nullptr);
  std::set<std::string> names;
  std::string error;
  ASSERT_TRUE(ImportedSymbols(NO_SHELL_TEST_OBJECT, names, error)) << error;
  EXPECT_EQ(names.count("system"), 1u);
  std::set<std::string> none;
  EXPECT_FALSE(ImportedSymbols(PRODUCT_SOURCE_DIR "/upgrader/Info.plist.in", none, error));
  EXPECT_TRUE(none.empty());
}

// The objects of the upgrader and of the update library, as compiled: what
// their code calls, whatever runtime a program links in beside them.
TEST(NoShell, ProductObjectsCallNeitherSystemNorPopen) {
  std::vector<std::string> objects;
  std::istringstream list(PRODUCT_OBJECTS);
  for (std::string path; std::getline(list, path, '|');)
    if (!path.empty()) objects.push_back(path);
  ASSERT_FALSE(objects.empty());
  bool sawSpawn = false;
  for (const std::string& object : objects) {
    SCOPED_TRACE(object);
    std::set<std::string> names;
    std::string error;
    ASSERT_TRUE(ImportedSymbols(object, names, error)) << error;
    EXPECT_EQ(names.count("system"), 0u) << "calls system";
    EXPECT_EQ(names.count("popen"), 0u) << "calls popen";
    sawSpawn = sawSpawn || names.count("posix_spawn") == 1;
  }
  // The upgrader runs its tools itself: the reader sees that call.
  EXPECT_TRUE(sawSpawn);
}

TEST(NoShell, ProductBinariesImportNeitherSystemNorPopen) {
  std::vector<std::string> binaries;
  std::istringstream list(PRODUCT_BINARIES);
  for (std::string path; std::getline(list, path, '|');)
    if (!path.empty()) binaries.push_back(path);
  ASSERT_FALSE(binaries.empty());
  bool sawTarrowin = false;
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    std::set<std::string> names;
    std::string error;
    ASSERT_TRUE(ImportedSymbols(binary, names, error)) << error;
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(names.count("system"), 0u) << "imports system";
    EXPECT_EQ(names.count("popen"), 0u) << "imports popen";
    if (fs::path(binary).filename() == "Tarrowin") sawTarrowin = true;
  }
  EXPECT_TRUE(sawTarrowin) << "the upgrader program is among the binaries";
}

}  // namespace
