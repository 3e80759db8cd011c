#pragma once
// Tokens of the NuvrelIR reader: the kind numbers (binding: statement readers classify
// gate keywords by value ranges), their display spellings and the message text of a token.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace CompilerParser {

struct Token {
  enum Kind : int32_t {
    None = 0,
    // Keywords of the alternative statement grammar; no scanner of the system makes them.
    VersionKeyword = 1,
    GateKeyword = 7,
    OpaqueKeyword = 8,
    IfKeyword = 14,
    ElseKeyword = 15,
    GPhase = 41,
    InvModifier = 42,
    PowModifier = 43,
    CtrlModifier = 44,
    NegCtrlModifier = 45,
    ResetKeyword = 49,
    MeasureKeyword = 50,
    BarrierKeyword = 51,
    TrueLiteral = 52,
    FalseLiteral = 53,
    // Punctuation and operators.
    LBracket = 54,
    RBracket = 55,
    LBrace = 56,
    RBrace = 57,
    LParen = 58,
    RParen = 59,
    Colon = 60,
    Semicolon = 61,
    EndOfFile = 62,
    Dot = 63,
    Comma = 64,
    Equals = 65,
    Arrow = 66,
    Plus = 67,
    DoublePlus = 68,
    Minus = 69,
    Asterisk = 70,
    DoubleAsterisk = 71,
    Slash = 72,
    Percent = 73,
    Pipe = 74,
    DoublePipe = 75,
    Ampersand = 76,
    DoubleAmpersand = 77,
    Caret = 78,
    At = 79,
    Tilde = 80,
    ExclamationPoint = 81,
    DoubleEquals = 82,
    NotEquals = 83,
    PlusEquals = 84,
    MinusEquals = 85,
    AsteriskEquals = 86,
    SlashEquals = 87,
    AmpersandEquals = 88,
    PipeEquals = 89,
    TildeEquals = 90,
    CaretEquals = 91,
    LeftShiftEquals = 92,
    RightShiftEquals = 93,
    PercentEquals = 94,
    DoubleAsteriskEquals = 95,
    LessThan = 96,
    LessThanEquals = 97,
    GreaterThan = 98,
    GreaterThanEquals = 99,
    LeftShift = 100,
    RightShift = 101,
    GateS = 109,
    DoubleQuote = 110,
    SingleQuote = 111,
    Backslash = 112,
    Identifier = 113,
    StringLiteral = 115,
    IntegerLiteral = 116,
    FloatLiteral = 117,
    Sin = 118,
    Cos = 119,
    Tan = 120,
    Exp = 121,
    Ln = 122,
    Sqrt = 123,
    IPragma = 124,
    OPragma = 125,
    // NuvrelIR keywords, 126 .. 186 in a row.
    KwNuvrelir = 126,
    Include = 127,
    PI = 128,
    QINIT = 129,
    CREG = 130,
    Q = 131,
    C = 132,
    BARRIER = 133,
    QGATE = 134,
    ENDQGATE = 135,
    ECHO = 136,
    H = 137,
    X = 138,
    NOT = 139,
    P = 140,
    T = 141,
    S = 142,
    Y = 143,
    Z = 144,
    X1 = 145,
    Y1 = 146,
    Z1 = 147,
    I = 148,
    U2 = 149,
    RPhi = 150,
    U3 = 151,
    U4 = 152,
    RX = 153,
    RY = 154,
    RZ = 155,
    CRX = 156,
    CRY = 157,
    CRZ = 158,
    U1 = 159,
    CNOT = 160,
    CZ = 161,
    CU = 162,
    ISWAP = 163,
    SQISWAP = 164,
    SWAP = 165,
    ISWAPTHETA = 166,
    CR = 167,
    CP = 168,
    RXX = 169,
    RYY = 170,
    RZZ = 171,
    RZX = 172,
    IDLE = 173,
    TOFFOLI = 174,
    DAGGER = 175,
    ENDDAGGER = 176,
    CONTROL = 177,
    ENDCONTROL = 178,
    QIF = 179,
    QELSEIF = 180,
    QELSE = 181,
    QENDIF = 182,
    QWHILE = 183,
    QENDWHILE = 184,
    MEASURE_KEY = 185,
    RESET = 186,
    REALEXP = 189,
    LineCommentKw = 190,
    BlockCommentOpenKw = 191,
    BlockCommentCloseKw = 192,
  };

  Kind kind = None;
  size_t line = 0;
  size_t column = 0;
  size_t endLine = 0;
  size_t endColumn = 0;
  int64_t intValue = 0;
  double floatValue = 0.0;
  bool isSigned = false;
  /// A FloatLiteral: false when its double is not the value written and the rounding
  /// reaches the units digit (a literal of 2^52 or more that no double holds exactly).
  bool floatExact = true;
  /// An IntegerLiteral past 64 bits: `floatValue` holds its nearest double (`floatExact`
  /// whether exactly), `intValue` nothing.
  bool wide = false;
  std::string text;

  /// Spelling of `kind` in `kinds`; a kind without spelling prints a line to standard
  /// output and throws std::runtime_error naming the kind's value.
  static std::string kindToString(Kind kind, std::shared_ptr<std::unordered_map<Kind, std::string>> kinds);
};

using KindTable = std::unordered_map<Token::Kind, std::string>;
using KindTablePtr = std::shared_ptr<KindTable>;

/// Message text of a token: the kind's spelling, then the name, quoted text or value
/// (as text_excerpt shows it).
std::string tokenToString(const Token& token, const KindTablePtr& kinds);
/// The spelling of `kind`, or words for a kind without one (the pragma comments): what a
/// message that names a token the reader met shows.
std::string kindInWords(Token::Kind kind, const KindTablePtr& kinds);
/// tokenToString, with kindInWords for a kind without spelling.
std::string tokenInWords(const Token& token, const KindTablePtr& kinds);

/// Most bytes of a token's text (a name, a literal, a path) a message shows.
inline constexpr size_t kMaxExcerpt = 64;

/// `text` as a message shows it: its first `limit` bytes, never cutting a UTF-8
/// sequence, then "..." and the whole length when there is more. A byte 0 and bytes
/// that are no valid UTF-8 are written as \xNN, so that the message stays one valid
/// text however the input was encoded.
std::string text_excerpt(const std::string& text, size_t limit = kMaxExcerpt);
/// The same for a text of `length` bytes of which `text` holds the first ones: all of
/// them, or at least `limit` + 3 (the bytes of a character that crosses the limit).
std::string text_excerpt(const std::string& text, size_t length, size_t limit);

/// "Error at line L, column C: message" and a line feed: the report line of the scanner
/// and the parser, on standard error and at the head of the messages that repeat it.
std::string error_line(size_t line, size_t column, const std::string& message);

}  // namespace CompilerParser
