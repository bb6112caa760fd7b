// Reading resource scripts: the tokenizer and the parser.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/resource-compiler/resource_script.h"

namespace qv::rc {

using gui::ResourceKind;
using gui::ResourceName;
namespace st = gui::style;

namespace {

// Keywords have no kind of their own: they arrive as Word and the parser compares their text where
// it expects them.
enum class Tok { End, Word, Number, String, Punct, Directive };

// The fields in use depend on kind: raw is set only for a Word and value only for a Number, which
// also keeps its spelling in text. A Directive's text is the rest of its line after '#', not yet
// parsed.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // word (upper-cased for keywords), string contents, punctuation
  // #define names are matched against this, so they are case-sensitive; keywords and style names
  // are matched against text and are not.
  std::string raw;   // the word as written
  std::uint32_t value = 0;
  int line = 0;
};

// Limits that keep a hostile script from exhausting the reader.
constexpr int kMaxIncludeDepth = 8;
// Shared by expressions and popup menus, which are both read by recursive calls. Levels 0 to 16
// pass, 17 fails.
constexpr int kMaxNesting = 16;
constexpr std::size_t kMaxStringLength = 65535;

// Thrown by lexer and parser alike to abandon the whole read; ReadText() turns it into a
// diagnostic. It does not derive from std::exception, so a handler for that type would not catch
// it.
struct Failure {
  Diagnostic diag;
};

// Cuts the text into tokens one at a time, on demand. It knows nothing of #define values: names
// leave here as plain words and the parser looks them up.
class Lexer {
 public:
  // Only a reference to text is kept, so the string must outlive the lexer.
  Lexer(std::string file, const std::string& text) : file_(std::move(file)), text_(text) {}

  // At the end of the text this returns a token of kind End, and does so again on every later
  // call.
  Token Next() {
    SkipSpace();
    Token t;
    t.line = line_;
    if (pos_ >= text_.size()) return t;
    char c = text_[pos_];
    // A '#' opens a directive only as the first thing on its line, blanks and comments aside;
    // elsewhere it ends in the failure at the bottom. pos_ is left on the newline so that
    // SkipSpace() counts the line.
    if (c == '#' && at_line_start_) {
      std::size_t end = text_.find('\n', pos_);
      if (end == std::string::npos) end = text_.size();
      t.kind = Tok::Directive;
      t.text = text_.substr(pos_ + 1, end - pos_ - 1);
      // The search stops at '\n', so a script with CRLF line ends leaves a '\r' here. It would
      // stand after the closing quote of an #include and make that directive fail.
      if (!t.text.empty() && t.text.back() == '\r') t.text.pop_back();
      pos_ = end;
      return t;
    }
    at_line_start_ = false;
    if (c == '"') return ReadString(t);
    // The <cctype> functions are undefined for negative values, and char may be signed, hence the
    // casts to unsigned char here and below.
    if (std::isdigit(static_cast<unsigned char>(c))) return ReadNumber(t);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = pos_;
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        ++pos_;
      t.kind = Tok::Word;
      t.raw = text_.substr(start, pos_ - start);
      t.text = t.raw;
      for (char& ch : t.text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return t;
    }
    if (std::strchr(",|{}()-+~", c)) {
      t.kind = Tok::Punct;
      t.text = std::string(1, c);
      ++pos_;
      return t;
    }
    Fail(std::string("unexpected character '") + Printable(c) + "'");
  }

  [[noreturn]] void Fail(const std::string& message) const {
    throw Failure{Diagnostic{Location{file_, line_}, message}};
  }

  const std::string& file() const { return file_; }

 private:
  // A byte that cannot be printed is shown in hexadecimal: 7 becomes \x07, four characters that
  // fit the buffer with their terminator.
  static std::string Printable(char c) {
    if (std::isprint(static_cast<unsigned char>(c))) return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
    return buf;
  }

  // Keeps line_ and at_line_start_ current while skipping. A '//' comment stops in front of its
  // '\n', which the first branch then counts.
  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
        at_line_start_ = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        // Kept so that an unclosed comment is reported where it opens and not at the end of the
        // file.
        int start = line_;
        pos_ += 2;
        while (pos_ + 1 < text_.size() && !(text_[pos_] == '*' && text_[pos_ + 1] == '/')) {
          if (text_[pos_] == '\n') ++line_;
          ++pos_;
        }
        if (pos_ + 1 >= text_.size()) {
          line_ = start;
          Fail("comment not closed");
        }
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // Entered on the opening quote. Escapes are resolved here, so the token's text may hold newlines
  // and NUL bytes, though the string itself must close on its line.
  Token ReadString(Token& t) {
    t.kind = Tok::String;
    ++pos_;
    while (true) {
      if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("string not closed on its line");
      char c = text_[pos_++];
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {  // "" stands for one quote
          t.text += '"';
          ++pos_;
          continue;
        }
        break;
      }
      // File names need doubled backslashes: a single one either fails as an unknown escape or, as
      // in "res\new.bmp", turns into a control character.
      if (c == '\\') {
        if (pos_ >= text_.size()) Fail("string not closed on its line");
        char e = text_[pos_++];
        switch (e) {
          case 'n':
            t.text += '\n';
            break;
          case 't':
            t.text += '\t';
            break;
          case 'r':
            t.text += '\r';
            break;
          case '\\':
            t.text += '\\';
            break;
          case '"':
            t.text += '"';
            break;
          case '0':
            t.text += '\0';
            break;
          default:
            Fail(std::string("unknown escape \\") + Printable(e) + " in a string");
        }
        continue;
      }
      t.text += c;
      if (t.text.size() > kMaxStringLength) Fail("string longer than 65535 bytes");
    }
    return t;
  }

  // Reads decimal or 0x numbers with one optional trailing L: 0x1F gives 1, then 1 * 16 + 15 = 31.
  // A leading zero does not mean octal, so 010 is ten. A sign is a separate token, applied in
  // Primary().
  Token ReadNumber(Token& t) {
    t.kind = Tok::Number;
    std::size_t start = pos_;
    int base = 10;
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() &&
        (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
      base = 16;
      pos_ += 2;
    }
    std::uint64_t v = 0;
    std::size_t digits = 0;
    // Hexadecimal digits are looked at in either base, and one too large for the base ends the
    // loop. 12AB stops at the A, which the last test below then refuses.
    while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
      char c = text_[pos_];
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
      if (d >= base) break;
      v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      // Tested after each digit: v is at most 0xFFFFFFFF before the next step, so v * 16 + 15
      // stays well inside 64 bits and cannot wrap past the test.
      if (v > 0xFFFFFFFFull) Fail("number too large");
      ++pos_;
      ++digits;
    }
    // Reached by a "0x" with no hexadecimal digit after it; a decimal number has at least the
    // digit that Next() saw.
    if (digits == 0) Fail("malformed number");
    if (pos_ < text_.size() && (text_[pos_] == 'L' || text_[pos_] == 'l')) ++pos_;
    if (pos_ < text_.size() &&
        (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      Fail("malformed number");
    t.text = text_.substr(start, pos_ - start);
    t.value = static_cast<std::uint32_t>(v);
    return t;
  }

  std::string file_;
  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool at_line_start_ = true;
};

// Scripts and pictures are regular files of a sane size: a name such as
// /dev/zero must not make the compiler read forever.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// Returns false for anything but a regular file of at most 16 MiB that can be opened, leaving out
// untouched in those cases. An empty file is accepted and gives an empty string.
bool ReadSmallFile(const std::string& path, std::string& out) {
  // With an error code the filesystem calls return instead of throwing. On an error file_size()
  // gives the largest possible value, which also fails the limit.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) ||
      std::filesystem::file_size(path, ec) > kMaxFileSize || ec)
    return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream buf;
  buf << f.rdbuf();
  out = buf.str();
  return static_cast<bool>(f) || f.eof();
}

// Primary() searches the table below for words that are not #defined. It compares upper-cased
// text, so a new entry must be spelled in upper case.
struct NamedValue {
  const char* name;
  std::uint32_t value;
};

// Style names a script may use.
constexpr NamedValue kStyles[] = {
    {"WS_POPUP", st::kWsPopup},
    {"WS_CHILD", st::kWsChild},
    {"WS_VISIBLE", st::kWsVisible},
    {"WS_DISABLED", st::kWsDisabled},
    {"WS_CAPTION", st::kWsCaption},
    {"WS_BORDER", st::kWsBorder},
    {"WS_DLGFRAME", 0x00400000},
    {"WS_VSCROLL", st::kWsVScroll},
    {"WS_HSCROLL", st::kWsHScroll},
    {"WS_SYSMENU", st::kWsSysMenu},
    {"WS_THICKFRAME", 0x00040000},
    {"WS_GROUP", st::kWsGroup},
    {"WS_TABSTOP", st::kWsTabStop},
    {"WS_MINIMIZEBOX", 0x00020000},
    {"WS_MAXIMIZEBOX", 0x00010000},
    {"WS_CLIPSIBLINGS", 0x04000000},
    {"WS_CLIPCHILDREN", 0x02000000},
    {"WS_EX_TRANSPARENT", 0x20},
    {"WS_EX_CLIENTEDGE", 0x200},
    {"WS_EX_STATICEDGE", 0x20000},
    {"WS_EX_TOOLWINDOW", 0x80},
    {"WS_EX_TOPMOST", 0x8},
    {"WS_EX_NOPARENTNOTIFY", 0x4},
    {"BS_PUSHBUTTON", st::kBsPushButton},
    {"BS_DEFPUSHBUTTON", st::kBsDefPushButton},
    {"BS_CHECKBOX", st::kBsCheckBox},
    {"BS_AUTOCHECKBOX", st::kBsAutoCheckBox},
    {"BS_RADIOBUTTON", st::kBsRadioButton},
    {"BS_3STATE", st::kBs3State},
    {"BS_AUTO3STATE", st::kBsAuto3State},
    {"BS_GROUPBOX", st::kBsGroupBox},
    {"BS_AUTORADIOBUTTON", st::kBsAutoRadioButton},
    {"BS_OWNERDRAW", st::kBsOwnerDraw},
    {"BS_LEFTTEXT", 0x20},
    {"BS_MULTILINE", 0x2000},
    {"SS_LEFT", st::kSsLeft},
    {"SS_CENTER", st::kSsCenter},
    {"SS_RIGHT", st::kSsRight},
    {"SS_ICON", st::kSsIcon},
    {"SS_BLACKFRAME", st::kSsBlackFrame},
    {"SS_LEFTNOWORDWRAP", st::kSsLeftNoWordWrap},
    {"SS_BITMAP", st::kSsBitmap},
    {"SS_ETCHEDHORZ", st::kSsEtchedHorz},
    {"SS_NOPREFIX", st::kSsNoPrefix},
    {"SS_SUNKEN", 0x1000},
    {"SS_CENTERIMAGE", 0x200},
    {"ES_LEFT", 0},
    {"ES_CENTER", st::kEsCenter},
    {"ES_RIGHT", st::kEsRight},
    {"ES_MULTILINE", st::kEsMultiline},
    {"ES_UPPERCASE", st::kEsUppercase},
    {"ES_PASSWORD", st::kEsPassword},
    {"ES_AUTOVSCROLL", st::kEsAutoVScroll},
    {"ES_AUTOHSCROLL", st::kEsAutoHScroll},
    {"ES_READONLY", st::kEsReadOnly},
    {"ES_WANTRETURN", st::kEsWantReturn},
    {"ES_NUMBER", st::kEsNumber},
    {"LBS_NOTIFY", st::kLbsNotify},
    {"LBS_SORT", st::kLbsSort},
    {"LBS_MULTIPLESEL", st::kLbsMultipleSel},
    {"LBS_USETABSTOPS", st::kLbsUseTabStops},
    {"LBS_EXTENDEDSEL", st::kLbsExtendedSel},
    {"LBS_NOINTEGRALHEIGHT", 0x100},
    {"LBS_OWNERDRAWFIXED", 0x10},
    {"LBS_HASSTRINGS", 0x40},
    {"CBS_SIMPLE", st::kCbsSimple},
    {"CBS_DROPDOWN", st::kCbsDropDown},
    {"CBS_DROPDOWNLIST", st::kCbsDropDownList},
    {"CBS_SORT", st::kCbsSort},
    {"CBS_AUTOHSCROLL", 0x40},
    {"SBS_HORZ", 0},
    {"SBS_VERT", 1},
    {"DS_3DLOOK", st::kDs3dLook},
    {"DS_SETFONT", st::kDsSetFont},
    {"DS_MODALFRAME", st::kDsModalFrame},
    {"DS_CONTROL", st::kDsControl},
    {"DS_CENTER", st::kDsCenter},
    {"DS_SETFOREGROUND", 0x200},
    {"DS_NOIDLEMSG", 0x100},
    {"DS_SYSMODAL", 0x2},
};

// VK_F1 to VK_F24 are not in the table below; VirtualKeyCode() computes them.
struct VirtualKey {
  const char* name;
  std::uint16_t code;
};
constexpr VirtualKey kVirtualKeys[] = {
    {"VK_BACK", gui::vk::kBack},
    {"VK_TAB", gui::vk::kTab},
    {"VK_RETURN", gui::vk::kReturn},
    {"VK_ESCAPE", gui::vk::kEscape},
    {"VK_SPACE", gui::vk::kSpace},
    {"VK_PRIOR", gui::vk::kPrior},
    {"VK_NEXT", gui::vk::kNext},
    {"VK_END", gui::vk::kEnd},
    {"VK_HOME", gui::vk::kHome},
    {"VK_LEFT", gui::vk::kLeft},
    {"VK_UP", gui::vk::kUp},
    {"VK_RIGHT", gui::vk::kRight},
    {"VK_DOWN", gui::vk::kDown},
    {"VK_INSERT", gui::vk::kInsert},
    {"VK_DELETE", gui::vk::kDelete},
    {"VK_ADD", gui::vk::kAdd},
    {"VK_SUBTRACT", gui::vk::kSubtract},
    {"VK_MULTIPLY", gui::vk::kMultiply},
    {"VK_DIVIDE", gui::vk::kDivide},
};

// Expects the upper-cased word. An empty result makes Accelerators() read the word as an
// expression instead, so a #defined name can serve as a key.
std::optional<std::uint16_t> VirtualKeyCode(const std::string& word) {
  for (const VirtualKey& k : kVirtualKeys)
    if (word == k.name) return k.code;
  // Function keys are numbered on from kF1: VK_F12 gives kF1 + 12 - 1, eleven past it. VK_F0,
  // VK_F25 and VK_FOO end in the empty result.
  if (word.size() >= 4 && word.compare(0, 4, "VK_F") == 0) {
    std::string digits = word.substr(4);
    // Two digits at most, all decimal, so std::stoi cannot throw.
    if (!digits.empty() && digits.size() <= 2 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      int n = std::stoi(digits);
      if (n >= 1 && n <= 24) return static_cast<std::uint16_t>(gui::vk::kF1 + n - 1);
    }
  }
  return std::nullopt;
}

// Recursive descent with one token of lookahead: tok_ is seen but not consumed, and a parsing
// method leaves there the first token after its construct. Menus, dialogs, accelerator tables,
// dialog-init and version blocks are built in a local and stored in script_ after their END, so a
// failure leaves no half-built one behind.
class Parser {
 public:
  // Reads the first token, so a lexical error at the top of the script is thrown from the
  // constructor. text and include_stack are held by reference and must outlive the parser.
  Parser(Script& script, std::string file, const std::string& text, std::string base_dir, int depth,
         std::vector<std::string>& include_stack)
      : script_(script),
        lex_(std::move(file), text),
        base_dir_(std::move(base_dir)),
        depth_(depth),
        include_stack_(include_stack) {
    Advance();
  }

  void ParseAll() {
    while (tok_.kind != Tok::End) Statement();
  }

 private:
  // --- token helpers ---
  void Advance() { tok_ = lex_.Next(); }
  // The place of the current token. Methods that can fail after moving on save it first; otherwise
  // the message could name a later line.
  Location Here() const { return Location{lex_.file(), tok_.line}; }
  [[noreturn]] void Fail(const std::string& message) const {
    throw Failure{Diagnostic{Here(), message}};
  }
  std::string Describe(const Token& t) const {
    switch (t.kind) {
      case Tok::End:
        return "the end of the file";
      case Tok::Word:
        return "'" + t.raw + "'";
      case Tok::Number:
        return "the number " + t.text;
      case Tok::String:
        return "a string";
      case Tok::Punct:
        return "'" + t.text + "'";
      case Tok::Directive:
        return "a '#' directive";
    }
    return "something else";
  }
  // w must be in upper case, because the token's text is. A quoted "BEGIN" is a String and does
  // not match.
  bool IsWord(const char* w) const { return tok_.kind == Tok::Word && tok_.text == w; }
  bool IsPunct(const char* p) const { return tok_.kind == Tok::Punct && tok_.text == p; }
  void ExpectPunct(const char* p, const char* what) {
    if (!IsPunct(p))
      Fail(std::string("expected '") + p + "' " + what + ", found " + Describe(tok_));
    Advance();
  }
  // The result tells the caller that an optional part follows. StringTable() ignores it, since the
  // comma there may be left out.
  bool SkipComma() {
    if (IsPunct(",")) {
      Advance();
      return true;
    }
    return false;
  }
  void Begin(const char* what) {
    if (IsWord("BEGIN") || IsPunct("{")) {
      Advance();
      return;
    }
    Fail(std::string("expected BEGIN ") + what + ", found " + Describe(tok_));
  }
  // The end of the file does not count as an end. Loops that run until AtEnd() rely on their body
  // to throw on a token it cannot use, Tok::End included; a body that let it pass without
  // consuming anything would loop forever.
  bool AtEnd() const { return IsWord("END") || IsPunct("}"); }
  void Finish(const char* what) {
    if (!AtEnd()) Fail(std::string("expected END ") + what + ", found " + Describe(tok_));
    Advance();
  }
  // Strings in a row, even on separate lines, give one text: "ab" "cd" is abcd. Two separate
  // strings therefore need a comma between them.
  std::string String(const char* what) {
    if (tok_.kind != Tok::String)
      Fail(std::string("expected ") + what + ", found " + Describe(tok_));
    std::string s = tok_.text;
    Advance();
    while (tok_.kind == Tok::String) {  // adjacent strings join
      s += tok_.text;
      if (s.size() > kMaxStringLength) Fail("string longer than 65535 bytes");
      Advance();
    }
    return s;
  }

  // --- numbers and expressions ---
  std::uint32_t Primary(const char* what, int nesting) {
    // nesting grows with each parenthesis and each '-' or '~' prefix, so a long run of either
    // fails here before it uses up the call stack.
    if (nesting > kMaxNesting) Fail("expression nested too deeply");
    if (tok_.kind == Tok::Number) {
      std::uint32_t v = tok_.value;
      Advance();
      return v;
    }
    if (IsPunct("(")) {
      Advance();
      std::uint32_t v = Expression(what, nesting + 1);
      ExpectPunct(")", "to close the parenthesis");
      return v;
    }
    if (IsPunct("-")) {
      Advance();
      // Unsigned arithmetic wraps: -5 becomes 0xFFFFFFFB. Coord() casts that back to a signed
      // value, and Id16() recognises -1 by its 32 set bits.
      return 0u - Primary(what, nesting + 1);
    }
    if (IsPunct("~")) {
      Advance();
      return ~Primary(what, nesting + 1);
    }
    if (tok_.kind == Tok::Word) {
      // Defines are looked up first, so a script's own name wins over a built-in style or
      // IDC_STATIC of the same spelling.
      if (auto it = script_.defines.find(tok_.raw); it != script_.defines.end()) {
        Advance();
        return it->second;
      }
      for (const NamedValue& s : kStyles) {
        if (tok_.text == s.name) {
          Advance();
          return s.value;
        }
      }
      if (tok_.text == "IDC_STATIC") {
        Advance();
        return gui::kNoControlId;
      }
      // An expression needs a value, so an undefined word is an error here, whereas Name() would
      // take it as a resource's name.
      Fail("unknown name '" + tok_.raw + "' for " + what);
    }
    Fail(std::string("expected ") + what + ", found " + Describe(tok_));
  }
  // '|' and '+' rank equally and apply from left to right, unlike in C: 1 | 1 + 1 is (1 | 1) + 1 =
  // 2, not 3. There is no subtraction, as '-' is only a sign. Sums wrap at 32 bits without an
  // error.
  std::uint32_t Expression(const char* what, int nesting = 0) {
    std::uint32_t v = Primary(what, nesting);
    while (IsPunct("|") || IsPunct("+")) {
      bool plus = IsPunct("+");
      Advance();
      std::uint32_t w = Primary(what, nesting);
      v = plus ? v + w : v | w;
    }
    return v;
  }
  // A style on top of a default: "|" adds bits, NOT removes them.
  std::uint32_t StyleOn(std::uint32_t base) {
    // Terms act in order on the result so far: on a visible child, NOT WS_VISIBLE | WS_BORDER
    // leaves a child with a border. Terms are read with Primary(), so a '+' is accepted only
    // inside parentheses.
    std::uint32_t v = base;
    while (true) {
      // NOT covers the next term alone, so it is reset for each one; NOT (A | B) clears both.
      bool negate = false;
      if (IsWord("NOT")) {
        negate = true;
        Advance();
      }
      std::uint32_t t = Primary("a style", 0);
      v = negate ? (v & ~t) : (v | t);
      if (!IsPunct("|")) break;
      Advance();
    }
    return v;
  }
  std::uint16_t Id16(const char* what) {
    // Saved before Expression() moves past the id, as the token after it may be on another line.
    Location at = Here();
    std::uint32_t v = Expression(what);
    // -1 (and IDC_STATIC) both stand for "no id".
    if (v == 0xFFFFFFFFu) v = gui::kNoControlId;
    if (v > 0xFFFF)
      throw Failure{Diagnostic{at, std::string(what) + " out of range: " + std::to_string(v)}};
    return static_cast<std::uint16_t>(v);
  }
  // Accepts what a signed 16-bit value can hold. -5 arrives as 0xFFFFFFFB and the cast makes it -5
  // again; 40000 fails.
  std::int16_t Coord(const char* what) {
    Location at = Here();
    std::uint32_t v = Expression(what);
    auto s = static_cast<std::int32_t>(v);
    if (s < -32768 || s > 32767)
      throw Failure{Diagnostic{at, std::string(what) + " out of range: " + std::to_string(s)}};
    return static_cast<std::int16_t>(s);
  }

  // --- statements ---
  void Statement() {
    // These statements have no resource name in front, so they are tested before Name(), which
    // would take their first word as one. Directives are handled only here, so a '#' line inside a
    // BEGIN block is an error.
    if (tok_.kind == Tok::Directive) return Directive();
    if (IsWord("STRINGTABLE")) return StringTable();
    if (IsWord("LANGUAGE")) return Language();
    Location at = Here();
    ResourceName name = Name();
    if (tok_.kind != Tok::Word)
      Fail("expected a resource kind after " + name.ToString() + ", found " + Describe(tok_));
    // Copied because Advance() overwrites tok_. The methods below start at the token after the
    // kind.
    std::string kind = tok_.text;
    Advance();
    if (kind == "MENU") return MenuResource(name, at);
    if (kind == "ACCELERATORS") return Accelerators(name, at);
    if (kind == "DIALOG" || kind == "DIALOGEX") return DialogResource(name, at, kind == "DIALOGEX");
    if (kind == "BITMAP") return PictureResource(ResourceKind::Bitmap, name, at);
    if (kind == "ICON") return PictureResource(ResourceKind::Icon, name, at);
    if (kind == "CURSOR") return PictureResource(ResourceKind::Cursor, name, at);
    if (kind == "DLGINIT") return DialogInitResource(name, at);
    if (kind == "VERSIONINFO") return Version(name, at);
    throw Failure{Diagnostic{at, "unknown resource kind '" + kind + "'"}};
  }

  // An id runs from 1 to 65535. A #defined word becomes its number; any other word is itself the
  // name, so a misspelled define yields a resource of that name and no error.
  ResourceName Name() {
    if (tok_.kind == Tok::Number) {
      if (tok_.value == 0 || tok_.value > 0xFFFF) Fail("resource id out of range: " + tok_.text);
      auto v = static_cast<std::uint16_t>(tok_.value);
      Advance();
      return ResourceName(v);
    }
    if (tok_.kind == Tok::Word) {
      if (auto it = script_.defines.find(tok_.raw); it != script_.defines.end()) {
        if (it->second == 0 || it->second > 0xFFFF)
          Fail("resource id out of range: " + std::to_string(it->second));
        Advance();
        return ResourceName(static_cast<std::uint16_t>(it->second));
      }
      ResourceName n(tok_.raw);
      Advance();
      return n;
    }
    if (tok_.kind == Tok::String) {
      std::string s = tok_.text;
      if (s.empty()) Fail("empty resource name");
      Advance();
      return ResourceName(s);
    }
    Fail("expected a resource name or id, found " + Describe(tok_));
  }

  // Accepts these words in any number and order and records nothing.
  void SkipMemoryOptions() {
    static const char* const kOptions[] = {"DISCARDABLE", "MOVEABLE", "PURE",
                                           "IMPURE",      "PRELOAD",  "LOADONCALL",
                                           "FIXED",       "SHARED",   "NONSHARED"};
    while (tok_.kind == Tok::Word && std::any_of(std::begin(kOptions), std::end(kOptions),
                                                 [&](const char* o) { return tok_.text == o; }))
      Advance();
  }

  void Directive() {
    Location at = Here();
    std::string line = tok_.text;
    // Moves on before the directive acts. Names are looked up when they are parsed, not when they
    // are read, so a #define still applies to the token fetched here. During an #include that
    // token waits in tok_ until the other script is done.
    Advance();
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    auto trim = [](std::string s) {
      std::size_t a = s.find_first_not_of(" \t");
      std::size_t b = s.find_last_not_of(" \t");
      if (a == std::string::npos) return std::string();
      return s.substr(a, b - a + 1);
    };
    rest = trim(rest);
    // Reports at the directive's own line; Fail() would use tok_, which is already the next token.
    auto fail = [&](const std::string& m) { throw Failure{Diagnostic{at, m}}; };
    if (word == "define") {
      std::istringstream d(rest);
      std::string name, value;
      d >> name >> value;
      if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        fail("#define needs a name");
      for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') fail("#define needs a name");
      // A value is a single word, so "#define A 1 | 2" leaves the '|' here and fails.
      std::string extra;
      d >> extra;
      if (value.empty() || !extra.empty()) fail("#define " + name + " needs one number");
      std::uint32_t v = 0;
      // A define may name an earlier one and takes its number at once: after "#define A 5",
      // "#define B A" makes B 5.
      if (auto it = script_.defines.find(value); it != script_.defines.end()) {
        v = it->second;
      } else {
        // A lexer of its own gives the value the same number syntax as elsewhere: 0x10 and 10L
        // work, while -1 and (5) begin with punctuation and are refused.
        Lexer num(lex_.file(), value);
        Token t;
        // This lexer counts its lines from 1, so a failure on the first token is replaced by one
        // at the directive's place.
        try {
          t = num.Next();
        } catch (const Failure&) {
          fail("#define " + name + " needs a number, not '" + value + "'");
        }
        if (t.kind != Tok::Number || num.Next().kind != Tok::End)
          fail("#define " + name + " needs a number, not '" + value + "'");
        v = t.value;
      }
      // emplace() keeps the first value. Repeating a define with the same number is allowed, so
      // one header can be included by several scripts. The map belongs to script_, so defines from
      // an included script stay visible after it ends.
      auto [it, fresh] = script_.defines.emplace(name, v);
      if (!fresh && it->second != v) fail("#define " + name + " redefined with another value");
      return;
    }
    if (word == "include") {
      // The length test keeps a lone quote from counting as both the opening and the closing one.
      if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
        fail("#include needs a file name in double quotes");
      std::string rel = rest.substr(1, rest.size() - 2);
      if (rel.empty()) fail("#include needs a file name in double quotes");
      Include(rel, at);
      return;
    }
    if (word == "pragma") {
      std::size_t open = rest.find('(');
      std::size_t close = rest.rfind(')');
      // With ")(" the length computed for args would wrap around, hence the test for close < open.
      if (open == std::string::npos || close == std::string::npos || close < open)
        fail("malformed #pragma");
      std::string what = trim(rest.substr(0, open));
      std::string args = rest.substr(open + 1, close - open - 1);
      if (!trim(rest.substr(close + 1)).empty()) fail("malformed #pragma");
      if (what == "code_page") {
        if (trim(args) != "1252") fail("only code page 1252 is supported");
        return;
      }
      if (what == "no_prompt") {
        std::istringstream list(args);
        std::string item;
        // Each item is a #defined name or a plain decimal number; expressions and hexadecimal are
        // not read here. An empty list adds nothing.
        while (std::getline(list, item, ',')) {
          item = trim(item);
          std::uint32_t v = 0;
          if (auto it = script_.defines.find(item); it != script_.defines.end()) {
            v = it->second;
          } else {
            // The limit of five digits keeps std::stoul from throwing. 99999 gets through and is
            // stopped by the range test below.
            if (item.empty() || item.size() > 5 ||
                !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
              fail("no_prompt needs command ids, not '" + item + "'");
            v = static_cast<std::uint32_t>(std::stoul(item));
          }
          if (v == 0 || v > 0xFFFF) fail("command id out of range: " + item);
          script_.no_prompt.emplace(static_cast<std::uint16_t>(v), at);
        }
        return;
      }
      fail("unknown #pragma " + what);
    }
    fail("unsupported directive #" + word);
  }

  // Runs a nested Parser on the same script_, so resources and defines of both scripts end up
  // together and a failure inside travels up through this call. The main script has depth 0 and
  // includes may reach depth 8.
  void Include(const std::string& rel, const Location& at) {
    if (depth_ >= kMaxIncludeDepth) throw Failure{Diagnostic{at, "includes nested too deeply"}};
    // base_dir_ is the directory of the script being read, so names in an included script are
    // relative to that script. Normalizing works on the text alone: "a/../b.rc" becomes "b.rc"
    // without a look at the disk.
    std::filesystem::path p = std::filesystem::path(base_dir_) / rel;
    std::string path = p.lexically_normal().string();
    // The stack holds only scripts still being read, so including the same file twice in a row is
    // allowed. Paths are compared as text; a cycle that goes through differing spellings ends at
    // the depth limit.
    for (const std::string& open : include_stack_)
      if (open == path) throw Failure{Diagnostic{at, "script includes itself: " + rel}};
    std::string text;
    if (!ReadSmallFile(path, text))
      throw Failure{Diagnostic{at, "cannot read included script " + rel}};
    script_.files.insert(path);
    include_stack_.push_back(path);
    Parser inner(script_, path, text, p.parent_path().string(), depth_ + 1, include_stack_);
    inner.ParseAll();
    // Skipped when ParseAll() throws. That does no harm, because the stack belongs to ReadText(),
    // which then gives up the read.
    include_stack_.pop_back();
  }

  void Language() {
    Advance();
    std::uint32_t primary = Expression("a language");
    ExpectPunct(",", "between the language and its sublanguage");
    std::uint32_t sub = Expression("a sublanguage");
    // U.S. English only: primary 9 (LANG_ENGLISH), sublanguage 1.
    if (primary != 9 || sub != 1) Fail("only U.S. English (LANGUAGE 9, 1) is supported");
  }

  // All string tables, included scripts' too, fill the one map, so an id must be unique across
  // them. Entries are stored one by one, and a failure leaves the earlier ones in place.
  void StringTable() {
    Advance();
    SkipMemoryOptions();
    Begin("to open the string table");
    while (!AtEnd()) {
      Location at = Here();
      std::uint16_t id = Id16("a string id");
      if (id == 0) throw Failure{Diagnostic{at, "string id 0 is not allowed"}};
      SkipComma();
      std::string text = String("the string's text");
      // When the id is taken nothing is inserted and the iterator points to the first entry, whose
      // place the message gives.
      auto [it, fresh] = script_.strings.emplace(id, Script::StringEntry{text, at});
      if (!fresh)
        throw Failure{Diagnostic{at, "duplicate string " + std::to_string(id) + " (first at " +
                                         it->second.where.ToString() + ")"}};
    }
    Finish("to close the string table");
  }

  // Reads one level of the menu into items and calls itself for each popup. entry is the whole
  // menu: command ids of all levels are gathered in entry.commands with their places, beside the
  // tree.
  void MenuItems(std::vector<gui::MenuItem>& items, Script::MenuEntry& entry, int nesting) {
    if (nesting > kMaxNesting) Fail("menus nested too deeply");
    Begin("to open the menu's items");
    while (!AtEnd()) {
      gui::MenuItem item;
      if (IsWord("MENUITEM")) {
        Advance();
        if (IsWord("SEPARATOR")) {
          Advance();
          item.flags = gui::MenuItem::kSeparator;
        } else {
          item.text = String("the item's text");
          ExpectPunct(",", "after the item's text");
          Location at = Here();
          item.id = Id16("a command id");
          if (item.id == 0) throw Failure{Diagnostic{at, "menu command id 0 is not allowed"}};
          item.flags |= ItemOptions();
          entry.commands.emplace_back(item.id, at);
        }
      } else if (IsWord("POPUP")) {
        Advance();
        item.text = String("the popup's text");
        item.flags = gui::MenuItem::kPopup | ItemOptions();
        MenuItems(item.items, entry, nesting + 1);
      } else {
        Fail("expected MENUITEM, POPUP or END, found " + Describe(tok_));
      }
      items.push_back(std::move(item));
    }
    Finish("to close the menu's items");
  }

  // Options may be separated by commas or by blanks alone. Without a comma, an unknown token ends
  // the list and is left for the caller; after a comma it is an error. MENUBREAK and MENUBARBREAK
  // are accepted without effect.
  std::uint8_t ItemOptions() {
    std::uint8_t flags = 0;
    while (true) {
      bool comma = IsPunct(",");
      if (comma) Advance();
      if (IsWord("GRAYED"))
        flags |= gui::MenuItem::kGrayed;
      else if (IsWord("CHECKED"))
        flags |= gui::MenuItem::kChecked;
      else if (IsWord("INACTIVE"))
        flags |= gui::MenuItem::kInactive;
      else if (IsWord("HELP"))
        flags |= gui::MenuItem::kHelp;
      else if (IsWord("MENUBREAK") || IsWord("MENUBARBREAK")) {
      } else {
        if (comma) Fail("expected a menu item option, found " + Describe(tok_));
        return flags;
      }
      Advance();
    }
  }

  void MenuResource(const ResourceName& name, const Location& at) {
    SkipMemoryOptions();
    Script::MenuEntry entry;
    entry.where = at;
    MenuItems(entry.menu.items, entry, 0);
    // entry must not be used after this line: emplace() may have moved from it even when the name
    // was already taken.
    auto [it, fresh] = script_.menus.emplace(name, std::move(entry));
    if (!fresh) Duplicate("menu", name, at, it->second.where);
  }

  [[noreturn]] void Duplicate(const char* kind, const ResourceName& name, const Location& at,
                              const Location& first) {
    throw Failure{Diagnostic{at, std::string("duplicate ") + kind + " " + name.ToString() +
                                     " (first at " + first.ToString() + ")"}};
  }

  // An entry is a key, a command id and options. The key is a quoted string, a VK_ name or an
  // expression; a string is turned into a code only after the options, because VIRTKEY decides
  // what it means.
  void Accelerators(const ResourceName& name, const Location& at) {
    SkipMemoryOptions();
    Begin("to open the accelerator table");
    gui::AcceleratorTable table;
    while (!AtEnd()) {
      Location key_at = Here();
      gui::Accelerator a;
      std::string key_text;
      bool is_string = false;
      if (tok_.kind == Tok::String) {
        key_text = tok_.text;
        is_string = true;
        Advance();
      } else if (tok_.kind == Tok::Word && VirtualKeyCode(tok_.text)) {
        // A VK_ name implies VIRTKEY, so the option need not be written.
        a.key = *VirtualKeyCode(tok_.text);
        a.flags |= gui::Accelerator::kVirtKey;
        Advance();
      } else {
        std::uint32_t v = Expression("an accelerator key");
        if (v > 0xFFFF) throw Failure{Diagnostic{key_at, "accelerator key out of range"}};
        a.key = static_cast<std::uint16_t>(v);
      }
      ExpectPunct(",", "after the accelerator key");
      Location cmd_at = Here();
      a.command = Id16("a command id");
      if (a.command == 0)
        throw Failure{Diagnostic{cmd_at, "accelerator command id 0 is not allowed"}};
      bool virt = false, ascii = false;
      // NOINVERT is accepted without effect; the other options set a flag or choose how the key is
      // read.
      while (SkipComma()) {
        if (IsWord("VIRTKEY"))
          virt = true;
        else if (IsWord("ASCII"))
          ascii = true;
        else if (IsWord("CONTROL"))
          a.flags |= gui::Accelerator::kControl;
        else if (IsWord("SHIFT"))
          a.flags |= gui::Accelerator::kShift;
        else if (IsWord("ALT"))
          a.flags |= gui::Accelerator::kAlt;
        else if (IsWord("NOINVERT")) {
        } else
          Fail("expected an accelerator option, found " + Describe(tok_));
        Advance();
      }
      if (virt && ascii)
        throw Failure{Diagnostic{key_at, "an accelerator is VIRTKEY or ASCII, not both"}};
      if (is_string) {
        // "^A" to "^Z", in either case, become the control codes 1 to 26: "^C" gives 'C' - 'A' + 1
        // = 3. A lone "^" has length 1 and is an ordinary character.
        if (key_text.size() == 2 && key_text[0] == '^') {
          char c = static_cast<char>(std::toupper(static_cast<unsigned char>(key_text[1])));
          if (c < 'A' || c > 'Z' || virt)
            throw Failure{
                Diagnostic{key_at, "a control key is written \"^A\" to \"^Z\" without VIRTKEY"}};
          a.key = static_cast<std::uint16_t>(c - 'A' + 1);
        } else if (key_text.size() == 1) {
          unsigned char c = static_cast<unsigned char>(key_text[0]);
          // A virtual key goes by its upper-case letter: "a" is stored as 65 with VIRTKEY and
          // stays 97 without it.
          if (virt) {
            c = static_cast<unsigned char>(std::toupper(c));
            if (!std::isalnum(c))
              throw Failure{Diagnostic{key_at, "a VIRTKEY string names a letter or digit"}};
          }
          a.key = c;
        } else {
          throw Failure{Diagnostic{key_at, "an accelerator key is one character"}};
        }
      }
      // Brings the VIRTKEY option and a VK_ name to the same flag. This comes before the
      // comparison below, where equal keys must have equal flags.
      if (virt || (a.flags & gui::Accelerator::kVirtKey)) {
        a.flags |= gui::Accelerator::kVirtKey;
      } else if (a.flags &
                 (gui::Accelerator::kControl | gui::Accelerator::kShift | gui::Accelerator::kAlt)) {
        throw Failure{Diagnostic{key_at, "CONTROL, SHIFT and ALT need a VIRTKEY accelerator"}};
      }
      // Key and flags together identify a binding, so one key may appear with CONTROL and again
      // with SHIFT, but the same combination cannot have two commands.
      for (const gui::Accelerator& b : table.entries)
        if (b.key == a.key && b.flags == a.flags)
          throw Failure{Diagnostic{
              key_at, "the same key is bound twice in accelerator table " + name.ToString()}};
      table.entries.push_back(a);
    }
    Finish("to close the accelerator table");
    auto [it, fresh] = script_.accelerators.emplace(name, std::make_pair(table, at));
    if (!fresh) Duplicate("accelerator table", name, at, it->second.second);
  }

  // Serves DIALOG and DIALOGEX; ex only allows a help id after the size, which is read and
  // dropped.
  void DialogResource(const ResourceName& name, const Location& at, bool ex) {
    SkipMemoryOptions();
    Script::DialogEntry entry;
    entry.where = at;
    gui::DialogTemplate& d = entry.dialog;
    d.x = Coord("the dialog's x");
    ExpectPunct(",", "between the dialog's coordinates");
    d.y = Coord("the dialog's y");
    ExpectPunct(",", "between the dialog's coordinates");
    d.cx = Coord("the dialog's width");
    ExpectPunct(",", "between the dialog's coordinates");
    d.cy = Coord("the dialog's height");
    if (ex && SkipComma()) Expression("a help id");
    if (d.cx <= 0 || d.cy <= 0) throw Failure{Diagnostic{at, "a dialog needs a positive size"}};
    d.style = st::kWsPopup | st::kWsBorder | st::kWsSysMenu;
    bool style_given = false;
    // Options come in any order. '{' is punctuation and so ends the loop just as BEGIN does.
    while (tok_.kind == Tok::Word && !IsWord("BEGIN")) {
      std::string option = tok_.text;
      Advance();
      if (option == "STYLE") {
        // The first STYLE starts from 0 and replaces the default instead of adding to it; a
        // further STYLE builds on the style so far.
        d.style = StyleOn(style_given ? d.style : 0);
        style_given = true;
      } else if (option == "EXSTYLE") {
        d.ex_style = StyleOn(0);
      } else if (option == "CAPTION") {
        d.caption = String("the caption");
        d.style |= st::kWsCaption;
      } else if (option == "FONT") {
        std::uint32_t size = Expression("a font size");
        if (size == 0 || size > 72) Fail("font size out of range");
        d.font_size = static_cast<std::uint16_t>(size);
        ExpectPunct(",", "after the font size");
        d.font_face = String("the font's face name");
        d.style |= st::kDsSetFont;
        while (SkipComma()) Expression("a font attribute");  // weight, italic, charset
      } else if (option == "MENU" || option == "CLASS") {
        // Read only to get past it: the dialog keeps neither a menu nor a class.
        if (tok_.kind == Tok::String)
          String("a name");
        else
          Name();
      } else if (option == "LANGUAGE") {
        std::uint32_t primary = Expression("a language");
        ExpectPunct(",", "between the language and its sublanguage");
        std::uint32_t sub = Expression("a sublanguage");
        if (primary != 9 || sub != 1) Fail("only U.S. English (LANGUAGE 9, 1) is supported");
      } else if (option == "CHARACTERISTICS" || option == "VERSION") {
        Expression("a number");
      } else {
        Fail("unknown dialog option '" + option + "'");
      }
    }
    Begin("to open the dialog's controls");
    while (!AtEnd()) {
      // Goes in step with the next line, so control_where[i] is the place of controls[i].
      entry.control_where.push_back(Here());
      d.controls.push_back(Control());
    }
    Finish("to close the dialog's controls");
    auto [it, fresh] = script_.dialogs.emplace(name, std::move(entry));
    if (!fresh) Duplicate("dialog", name, at, it->second.where);
  }

  void Rect(gui::DialogControl& c) {
    c.x = Coord("the control's x");
    ExpectPunct(",", "between the control's coordinates");
    c.y = Coord("the control's y");
    ExpectPunct(",", "between the control's coordinates");
    c.cx = Coord("the control's width");
    ExpectPunct(",", "between the control's coordinates");
    c.cy = Coord("the control's height");
  }

  // Both parts are optional, but the extended style can only follow a style. The style works on
  // the control's default: NOT WS_TABSTOP takes that bit away from a PUSHBUTTON.
  void TrailingStyles(gui::DialogControl& c) {
    if (SkipComma()) {
      c.style = StyleOn(c.style);
      if (SkipComma()) c.ex_style = StyleOn(0);
    }
  }

  // Reads one control. The keyword decides the order of the parts: the two tables cover the
  // shorthands with and without a text, while ICON and CONTROL have layouts of their own.
  gui::DialogControl Control() {
    if (tok_.kind != Tok::Word) Fail("expected a control, found " + Describe(tok_));
    std::string kind = tok_.text;
    Location at = Here();
    Advance();
    gui::DialogControl c;
    const std::uint32_t base = st::kWsChild | st::kWsVisible;
    struct Text {
      const char* word;
      const char* cls;
      std::uint32_t style;
    };
    // Each shorthand stands for a class and the style bits added to base. The table a word is in
    // also fixes its syntax: here the text comes before the id.
    static const Text kTextControls[] = {
        {"LTEXT", "STATIC", st::kSsLeft | st::kWsGroup},
        {"RTEXT", "STATIC", st::kSsRight | st::kWsGroup},
        {"CTEXT", "STATIC", st::kSsCenter | st::kWsGroup},
        {"PUSHBUTTON", "BUTTON", st::kBsPushButton | st::kWsTabStop},
        {"DEFPUSHBUTTON", "BUTTON", st::kBsDefPushButton | st::kWsTabStop},
        {"CHECKBOX", "BUTTON", st::kBsCheckBox | st::kWsTabStop},
        {"AUTOCHECKBOX", "BUTTON", st::kBsAutoCheckBox | st::kWsTabStop},
        {"RADIOBUTTON", "BUTTON", st::kBsRadioButton},
        {"AUTORADIOBUTTON", "BUTTON", st::kBsAutoRadioButton},
        {"STATE3", "BUTTON", st::kBs3State | st::kWsTabStop},
        {"AUTO3STATE", "BUTTON", st::kBsAuto3State | st::kWsTabStop},
        {"GROUPBOX", "BUTTON", st::kBsGroupBox},
    };
    // These words have no text and start with the id, so a new shorthand of that form belongs
    // here.
    static const Text kIdControls[] = {
        {"EDITTEXT", "EDIT", st::kWsBorder | st::kWsTabStop},
        {"COMBOBOX", "COMBOBOX", st::kWsTabStop},
        {"LISTBOX", "LISTBOX", st::kLbsNotify | st::kWsBorder | st::kWsTabStop},
        {"SCROLLBAR", "SCROLLBAR", 0},
    };
    for (const Text& t : kTextControls) {
      if (kind == t.word) {
        c.cls = t.cls;
        c.style = base | t.style;
        c.text = String("the control's text");
        ExpectPunct(",", "after the control's text");
        c.id = Id16("a control id");
        ExpectPunct(",", "after the control's id");
        Rect(c);
        TrailingStyles(c);
        return c;
      }
    }
    for (const Text& t : kIdControls) {
      if (kind == t.word) {
        c.cls = t.cls;
        c.style = base | t.style;
        c.id = Id16("a control id");
        ExpectPunct(",", "after the control's id");
        Rect(c);
        TrailingStyles(c);
        return c;
      }
    }
    if (kind == "ICON") {
      c.cls = "STATIC";
      c.style = base | st::kSsIcon;
      if (tok_.kind == Tok::String)
        c.text = String("the icon's name");
      else
        c.text = Name().ToString();
      ExpectPunct(",", "after the icon's name");
      c.id = Id16("a control id");
      ExpectPunct(",", "after the control's id");
      c.x = Coord("the control's x");
      ExpectPunct(",", "between the control's coordinates");
      c.y = Coord("the control's y");
      // The size may be left out; cx and cy then keep the values a new DialogControl has. Styles
      // can be given only after a size.
      if (SkipComma()) {
        c.cx = Coord("the control's width");
        ExpectPunct(",", "between the control's coordinates");
        c.cy = Coord("the control's height");
        TrailingStyles(c);
      }
      return c;
    }
    // The general form: text, id, class, style, rectangle and an optional extended style. The
    // style stands before the rectangle here, so TrailingStyles() does not fit.
    if (kind == "CONTROL") {
      if (tok_.kind == Tok::String)
        c.text = String("the control's text");
      else
        c.text = Name().ToString();
      ExpectPunct(",", "after the control's text");
      c.id = Id16("a control id");
      ExpectPunct(",", "after the control's id");
      if (tok_.kind == Tok::String) {
        c.cls = String("the control's class");
      } else if (tok_.kind == Tok::Word) {
        c.cls = tok_.text;
        Advance();
      } else {
        Fail("expected the control's class, found " + Describe(tok_));
      }
      // A quoted "Button" thus equals the upper-case class names of the shorthand tables.
      for (char& ch : c.cls) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ExpectPunct(",", "after the control's class");
      c.style = StyleOn(base);
      ExpectPunct(",", "after the control's style");
      Rect(c);
      if (SkipComma()) c.ex_style = StyleOn(0);
      return c;
    }
    throw Failure{Diagnostic{at, "unknown control '" + kind + "'"}};
  }

  // Records the path without opening the picture. It is taken from the directory of the script
  // holding the statement, so an included script names its pictures relative to itself. The key
  // joins kind and name, which lets a bitmap and an icon share an id.
  void PictureResource(ResourceKind kind, const ResourceName& name, const Location& at) {
    SkipMemoryOptions();
    std::string file = String("the picture's file name");
    if (file.empty()) throw Failure{Diagnostic{at, "empty picture file name"}};
    std::filesystem::path p = std::filesystem::path(base_dir_) / file;
    Script::PictureEntry e{kind, p.lexically_normal().string(), at};
    auto [it, fresh] = script_.pictures.emplace(gui::ResourceKey{kind, name}, e);
    if (!fresh) Duplicate(gui::ResourceKindName(kind), name, at, it->second.where);
  }

  // Items keep the script's order, and a control id may occur repeatedly, adding an item each
  // time.
  void DialogInitResource(const ResourceName& name, const Location& at) {
    SkipMemoryOptions();
    Begin("to open the dialog-init block");
    gui::DialogInit init;
    while (!AtEnd()) {
      gui::DialogInitItem item;
      item.control = Id16("a control id");
      ExpectPunct(",", "after the control id");
      item.text = String("the item's text");
      init.items.push_back(std::move(item));
    }
    Finish("to close the dialog-init block");
    auto [it, fresh] = script_.dialog_inits.emplace(name, std::make_pair(init, at));
    if (!fresh) Duplicate("dialog-init block", name, at, it->second.second);
  }

  // The parameter is a reference to an array of four, so the compiler refuses other lengths. All
  // four numbers must be written out, as in 1, 2, 0, 0.
  void VersionNumbers(std::uint16_t (&out)[4]) {
    for (int i = 0; i < 4; ++i) {
      if (i) ExpectPunct(",", "between the version's numbers");
      std::uint32_t v = Expression("a version number");
      if (v > 0xFFFF) Fail("version number out of range");
      out[i] = static_cast<std::uint16_t>(v);
    }
  }

  void Version(const ResourceName& name, const Location& at) {
    if (!(name == ResourceName(1)))
      throw Failure{Diagnostic{at, "the version block is resource 1"}};
    // Tested before the block is read, since script_.version is a single slot and has no emplace()
    // result to show a duplicate.
    if (script_.version) Duplicate("version block", name, at, script_.version->second);
    gui::VersionInfo v;
    // Fields come in any order and a repeated one overwrites the earlier. Flags, system and file
    // type are read and dropped.
    while (tok_.kind == Tok::Word && !IsWord("BEGIN")) {
      std::string field = tok_.text;
      Advance();
      if (field == "FILEVERSION")
        VersionNumbers(v.file_version);
      else if (field == "PRODUCTVERSION")
        VersionNumbers(v.product_version);
      else if (field == "FILEFLAGSMASK" || field == "FILEFLAGS" || field == "FILEOS" ||
               field == "FILETYPE" || field == "FILESUBTYPE")
        Expression("a number");
      else
        Fail("unknown version field '" + field + "'");
    }
    Begin("to open the version block");
    while (!AtEnd()) {
      if (!IsWord("BLOCK")) Fail("expected BLOCK, found " + Describe(tok_));
      Advance();
      std::string block = String("the block's name");
      Begin("to open the block");
      // Block names are strings, so unlike keywords they must match in case.
      if (block == "StringFileInfo") {
        while (!AtEnd()) {
          if (!IsWord("BLOCK")) Fail("expected BLOCK, found " + Describe(tok_));
          Advance();
          std::string lang = String("the language block's name");
          if (lang.size() != 8) Fail("a language block is named by 8 hexadecimal digits");
          Begin("to open the language block");
          while (!AtEnd()) {
            if (!IsWord("VALUE")) Fail("expected VALUE, found " + Describe(tok_));
            Advance();
            std::string key = String("the value's name");
            ExpectPunct(",", "after the value's name");
            std::string value = String("the value's text");
            // Values of all language blocks go into one list in script order; the name of their
            // block is not stored.
            v.strings.emplace_back(key, value);
          }
          Finish("to close the language block");
        }
      } else if (block == "VarFileInfo") {
        while (!AtEnd()) {
          if (!IsWord("VALUE")) Fail("expected VALUE, found " + Describe(tok_));
          Advance();
          std::string key = String("the value's name");
          if (key != "Translation") Fail("VarFileInfo holds only the value \"Translation\"");
          ExpectPunct(",", "after the value's name");
          std::uint32_t lang = Expression("a language");
          ExpectPunct(",", "between the language and the code page");
          std::uint32_t cp = Expression("a code page");
          if (lang > 0xFFFF || cp > 0xFFFF) Fail("translation out of range");
          v.language = static_cast<std::uint16_t>(lang);
          v.code_page = static_cast<std::uint16_t>(cp);
        }
      } else {
        Fail("unknown version block \"" + block + "\"");
      }
      Finish("to close the block");
    }
    Finish("to close the version block");
    // Set last, so a failure inside the block leaves no version behind.
    script_.version = std::make_pair(v, at);
  }

  Script& script_;
  Lexer lex_;
  std::string base_dir_;
  int depth_;
  // Shared by the nested parsers of one read and owned by ReadText().
  std::vector<std::string>& include_stack_;
  Token tok_;
};

// The first failure ends the read, so a call adds at most one diagnostic. Whatever was stored
// before it stays in script, which is therefore incomplete when this returns false.
bool ReadText(const std::string& name, const std::string& text, const std::string& base_dir,
              Script& script, std::vector<Diagnostic>& diags) {
  // The main script opens the stack, so an #include that leads back to it is caught, provided name
  // is spelled as the normalized path.
  std::vector<std::string> stack{name};
  try {
    Parser p(script, name, text, base_dir, 0, stack);
    p.ParseAll();
  } catch (const Failure& f) {
    diags.push_back(f.diag);
    return false;
  }
  return true;
}

}  // namespace

// name is not opened; it serves for messages and the check for cycles and is not added to
// script.files. base_dir is where includes and pictures are looked up.
bool ReadScriptText(const std::string& name, const std::string& text, const std::string& base_dir,
                    Script& script, std::vector<Diagnostic>& diags) {
  return ReadText(name, text, base_dir, script, diags);
}

bool ReadScriptFile(const std::string& path, Script& script, std::vector<Diagnostic>& diags) {
  std::string text;
  if (!ReadSmallFile(path, text)) {
    diags.push_back(Diagnostic{Location{path, 0}, "cannot read the script"});
    return false;
  }
  // The same normal form as in Include(), so the paths compare equal: "./a.rc" becomes "a.rc" with
  // an empty directory, and an #include of "a.rc" inside it gives "a.rc" again.
  std::string norm = std::filesystem::path(path).lexically_normal().string();
  script.files.insert(norm);
  return ReadText(norm, text, std::filesystem::path(norm).parent_path().string(), script, diags);
}

}  // namespace qv::rc
