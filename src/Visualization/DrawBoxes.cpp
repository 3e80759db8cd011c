// Boxes and wire segments of the text drawing.
#include <fmt/format.h>

#include "Visualization/DrawText.h"

namespace {

std::string repeat(const std::string& s, size_t k) {
  std::string out;
  out.reserve(s.size() * k);
  for (size_t i = 0; i < k; ++i) out += s;
  return out;
}

std::string substitute(const std::string& format, const std::string& inner) {
  std::string out = format;
  // Only the first "%s" is replaced, and a format without one comes back unchanged.
  const auto pos = out.find("%s");
  if (pos != std::string::npos) out.replace(pos, 2, inner);
  return out;
}

}  // namespace

namespace Tarvex3 {

int Wire::set_name(std::string name, int width) {
  m_top.append(static_cast<size_t>(std::max(width, 0)), ' ');
  m_bot.append(static_cast<size_t>(std::max(width, 0)), ' ');
  m_mid += name;
  // The caller gives the width in columns, since name.size() counts bytes and a character such as
  // "─" takes three.
  m_len = width;
  return width;
}

// A column at or before the current end adds nothing, so a wire is never cut here.
void Wire::pad_to(int column) {
  while (m_len < column) {
    m_top += ' ';
    m_mid += m_filler;
    m_bot += ' ';
    ++m_len;
  }
}

int Wire::append(DrawBox& box, int column) {
  pad_to(column);
  m_top += box.get_top_str();
  m_mid += box.get_mid_str();
  m_bot += box.get_bot_str();
  m_len += box.get_len();
  // The result counts from column, so it is the wire's new end only if the wire was no longer than
  // column before the call.
  return column + box.get_len();
}

std::string Wire::draw() const {
  std::string out = m_top + "\n" + m_mid + "\n";
  // Once merged, the bottom row already lives in the top row of the next wire, and printing it
  // here would show it twice.
  if (!m_merged) out += m_bot + "\n";
  return out;
}

void Wire::update_wire_len(int width) {
  // Padding cannot cut the rows, so a width below the current length would leave m_len smaller
  // than the text.
  pad_to(width);
  m_len = width;
}

MeasureTo::MeasureTo(size_t cbit) : DrawBox("", "╩", cbit < 10 ? fmt::format(" {}", cbit) : fmt::format("{}", cbit)) {
  // Every row as wide as the label, so that whatever follows on the classical wire is
  // padded from where the label ends.
  m_len = static_cast<int>(m_bot.size());
  m_mid += repeat("═", m_bot.size() - 1);
}

void TimeSequenceLine::set_time(int t) {
  const std::string s = fmt::format("{}", t);
  const int k = static_cast<int>(s.size());
  m_len = k;
  if (k >= 2) {
    m_mid += repeat("─", static_cast<size_t>(k - 1));
    m_bot.append(static_cast<size_t>(k - 1), ' ');
  }
  m_top = s;
}

int FormattedBox::set_str_at_column(std::string& row, int column, const std::string& text) {
  // A box-drawing character takes three bytes in UTF-8, so column 2 starts at byte 6. The row must
  // hold only such characters up to there. at() throws std::out_of_range when the text would run
  // past the row's end.
  const size_t start = 3 * static_cast<size_t>(column);
  for (size_t i = 0; i < text.size(); ++i) row.at(start + i) = text[i];
  return static_cast<int>(text.size());
}

void FormattedBox::fill(const std::string& top, const std::string& middle, const std::string& bottom, int width) {
  m_top = substitute(m_top, top);
  m_mid = substitute(m_mid, middle);
  m_bot = substitute(m_bot, bottom);
  m_width = width;
}

BoxOnQuWire::BoxOnQuWire(const std::string& text) : BoxOnWire("┌%s┐", "┤%s├", "└%s┘", "─") {
  const size_t n = text.size();
  // For "H" the rows are "┌─┐", "┤H├" and "└─┘" with width 3, which puts a connector at column 1.
  fill(repeat("─", n), text, repeat("─", n), static_cast<int>(n) + 2);
}

void BoxOnQuWire::set_top_connected() { set_str_at_column(m_top, m_width / 2, m_top_connector); }
void BoxOnQuWire::set_bot_connected() { set_str_at_column(m_bot, m_width / 2, m_bot_connector); }

namespace {
std::string blanks(size_t k) { return std::string(k, ' '); }
}  // namespace

BoxMoreTopWire::BoxMoreTopWire(const std::string& text, const char* label) : BoxTopWire("┌%s┐", "┤%s├", "│%s│", "─") {
  const size_t n = text.size();
  // With text "CP" and label "0" the part is 8 wide: the top row has two corners and six "─", the
  // middle row two edges, the label and five blanks.
  fill(repeat("─", n + 4), label + blanks(n + 3), blanks(n + 4), static_cast<int>(n) + 6);
}

BoxMoreBotWire::BoxMoreBotWire(const std::string& text, const char* label) : BoxBotWire("│%s│", "┤%s├", "└%s┘", "─") {
  const size_t n = text.size();
  // The text sits in the top row, which merges with the blank bottom row of the part above, so the
  // name ends up midway between the two wires.
  fill("  " + text + "  ", label + blanks(n + 3), repeat("─", n + 4), static_cast<int>(n) + 6);
}

BoxMoreOraBotWire::BoxMoreOraBotWire(const std::string& text, const char* label)
    : BoxBotOraWire("│%s│", "┤%s├", "└%s┘", "─") {
  const size_t n = text.size();
  fill(blanks(n + 4), label + blanks(n + 3), repeat("─", n + 4), static_cast<int>(n) + 6);
}

BoxMoreMidBWire::BoxMoreMidBWire(const std::string& text, const char* label)
    : BoxMidBotWire("│%s│", "┤%s├", "│%s│", "─") {
  const size_t n = text.size();
  fill(blanks(n + 4), label + blanks(n + 3), blanks(n + 4), static_cast<int>(n) + 6);
}

BoxMoreMidTWire::BoxMoreMidTWire(const std::string& text, const char* label)
    : BoxMidTopWire("│%s│", "┤%s├", "│%s│", "─") {
  const size_t n = text.size();
  fill("  " + text + "  ", label + blanks(n + 3), blanks(n + 4), static_cast<int>(n) + 6);
}

BoxMoreMidWire::BoxMoreMidWire(const std::string& text, const char* label) : BoxMidWire("│%s│", "┤%s├", "│%s│", "─") {
  const size_t n = text.size();
  fill(blanks(n + 4), label + (" " + text + "  "), blanks(n + 4), static_cast<int>(n) + 6);
}

}  // namespace Tarvex3
