// Pauli letters, keys, the term trie, terms, operators, their arithmetic and the
// real-matrix decomposition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "hamiltonian/Hamiltonian.h"
#include "hamiltonian/MatrixToPauli.h"
#include "hamiltonian/PauliOperator.h"

using namespace Tarvex3;
using namespace Tarvex3::HamiltonianPauli;
using cd = std::complex<double>;

namespace {

// The codes 0 to 3 stand for I, X, Y and Z, with Z in the default branch. The product test feeds
// the same numbers to BasePauli, so the two orders must agree.
Eigen::Matrix2cd letter_matrix(int code) {
  Eigen::Matrix2cd m;
  switch (code) {
    case 0: m << 1, 0, 0, 1; break;
    case 1: m << 0, 1, 1, 0; break;
    case 2: m << 0, cd(0, -1), cd(0, 1), 0; break;
    default: m << 1, 0, 0, -1;
  }
  return m;
}

// When nothing is thrown the placeholder text comes back, so a missing exception shows up as a
// text mismatch. Exceptions not derived from std::exception pass through.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Prints terms in id order, which lets the tests below pin id reuse as well as content.
std::string text(const PauliOperator& op) { return op.to_string_without_I(false); }

// The compiler may swap the operands of a sum or product, which changes nothing but the
// sign and payload of a NaN it yields: a NaN matches any NaN, every other value (signed
// zeros and infinities included) must match bit for bit.
bool same_bits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
// Drops the minus sign where "-nan" starts and copies the rest, so "-nan" becomes "nan" while
// "-0.5" is untouched. Near the end of the string compare looks at fewer than four characters and
// simply does not match.
std::string without_nan_signs(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = 0; at < s.size(); ++at)
    if (s.compare(at, 4, "-nan") != 0) out.push_back(s[at]);
  return out;
}

}  // namespace

// Checks a*b = phase * p for all 16 pairs. For X and Y, codes 1 and 2, the result is code 3 with
// phase i, since XY = iZ.
TEST(BasePauli, ProductTableMatchesMatrices) {
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      cd phase = 1;
      BasePauli p = BasePauli(a).multiply(BasePauli(b), phase);
      EXPECT_TRUE((letter_matrix(a) * letter_matrix(b)).isApprox(phase * letter_matrix(p.code())))
          << a << " " << b;
    }
}

TEST(BasePauli, RefusesBadLettersAndCodes) {
  for (std::string bad : {"x", "XY", ""}) {
    std::string s = bad;
    EXPECT_EQ(message_of([&] { BasePauli p(s); }),
              "\nError.\n\t<Code Pos>BasePauli\n\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
              "\t<Problem>Here,the char is " + bad + "\n");
  }
  // Valid codes run from 0 to 3, so these are the nearest values outside on both sides.
  EXPECT_THROW(BasePauli(4), std::invalid_argument);
  EXPECT_THROW(BasePauli(-1), std::invalid_argument);
}

TEST(KeyType, PacksTwoBitsPerQubit) {
  KeyType k;
  // A 64-bit word holds 32 qubits. Qubit 33 is therefore the second one of word 1, and code 3
  // shifted by two bits gives 12.
  k.insert(33, 3);
  EXPECT_EQ(k.words(), (std::vector<size_t>{0, 12}));
  EXPECT_EQ(k.max_idx(), 33u);
  // Writing code 0 clears the bits but keeps the word, so the key still has two words.
  k.insert(33, 0);
  EXPECT_EQ(k.words(), (std::vector<size_t>{0, 0}));
  // The second insert replaces the first: code 1 at qubit 3 is 1 << 6. Merging the bits of 2 and 1
  // would have left 3 << 6.
  k.insert(3, 2);
  k.insert(3, 1);
  EXPECT_EQ(k.words()[0], size_t(1) << 6);

  KeyType x;
  x.insert(0, 1);
  x.insert(2, 0);
  EXPECT_EQ(x.to_pauli_strs(), (std::vector<std::string>{"1", "0", "0"}));

  // Trailing zero words are qubits once touched and now I: the same string.
  KeyType empty, zero_word, long_zero;
  zero_word.insert(0, 0);
  long_zero.insert(40, 0);
  EXPECT_TRUE(empty.is_equal_with(zero_word));
  EXPECT_TRUE(zero_word.is_equal_with(long_zero));
  EXPECT_FALSE(zero_word.is_equal_with(x));
}

// Deleting removes a key's data but keeps its path, so the key can be claimed and filled again.
// Deleting an unknown key must not disturb the stored ones.
TEST(SequenceTree, StoresFindsEmptiesAndReusesPaths) {
  SequenceTree t;
  const std::vector<size_t> a{1, size_t(3) << 40}, b{2, 7}, never{9};
  EXPECT_FALSE(t.find(std::vector<size_t>{}));
  t.insert(a, 5);
  t.insert(b, 6);
  ASSERT_TRUE(t.find(a));
  // get_result takes no key: it reports what the preceding find reached.
  EXPECT_EQ(t.get_result(), 5u);
  t.delete_without_free_node(never);
  t.delete_without_free_node(a);
  EXPECT_FALSE(t.find(a));
  // A return of false means the key was missing and is now claimed; set_data then supplies its
  // value.
  EXPECT_FALSE(t.find_or_insert_without_data(a));
  t.set_data(8);
  ASSERT_TRUE(t.find(a));
  EXPECT_EQ(t.get_result(), 8u);

  // Equal length alone does not make two keys equal.
  EXPECT_FALSE(t.isEqual(a, b));
  EXPECT_TRUE(t.isEqual(b, b));
  EXPECT_FALSE(t.isEqual(a, std::vector<size_t>{1}));
  EXPECT_EQ(t.sequenceToString(a), "1," + std::to_string(size_t(3) << 40));
  EXPECT_EQ(t.sequenceToString({}), "");
}

// A claim pays for exactly one set_data. Calling it without a claim, or a second time after the
// claim is used, throws.
TEST(SequenceTree, SetDataNeedsAClaimedKey) {
  SequenceTree t;
  EXPECT_THROW(t.set_data(1), std::logic_error);
  EXPECT_FALSE(t.find_or_insert_without_data({4}));
  SequenceTree copy = t;  // a copy holds no claim of its own
  EXPECT_THROW(copy.set_data(1), std::logic_error);
  t.set_data(3);
  EXPECT_THROW(t.set_data(4), std::logic_error);
  EXPECT_TRUE(copy.find_or_insert_without_data({4}));  // the claimed node was copied as stored
}

// The empty key ends at the root, so the printed sequence is blank and the value still appears.
TEST(SequenceTree, PrintTreeOfTheEmptyKey) {
  SequenceTree t;
  t.insert({}, 7);
  testing::internal::CaptureStdout();
  t.printTree();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "seq(key):\ndata(val):7\n");
}

// One parser input with its outcome. The coefficient is compared when parsing succeeds; a refused
// input jumps to the handler first.
struct GrammarCase {
  std::string input;
  std::string expected;  // paulis_str without I, or the start of the error text
  cd coef = 1;
};

class TermGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(TermGrammar, ParsesOrRefuses) {
  const auto& c = GetParam();
  std::string got;
  try {
    PauliTerm t(c.input, 1);
    got = t.paulis_str("", false, false);
    EXPECT_EQ(t.coef(), c.coef) << c.input;
  } catch (const std::exception& e) {
    got = e.what();
  }
  // Cutting the result to the expected length lets a row give just the beginning of a long error
  // text.
  EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.input;
}

// Compared character for character with the thrown text, including its spelling and the blank
// before the line break, so the two must change together.
const char* kMissingIndex =
    "\nError:\n\t<Code Pos>PauliOperator PauliTerm\n\t<Requstment>tarvex2 style construst function request that "
    "there must be integer chars as pauli's qbit idx in input string.Like \"X0 Z1\" \n\t<Problem>Here,some pauli "
    "without their qbit idx.\n";

// A letter followed by a blank gets index 0, but one followed by another letter is refused.
// Repeated qubits multiply: X0 Y0 gives iZ0. Indices stop at 65535. The last number is 2^64 + 1,
// which would wrap to 1 in 64-bit arithmetic, so the check must come before the value is reduced.
INSTANTIATE_TEST_SUITE_P(
    Cases, TermGrammar,
    testing::Values(GrammarCase{"X0 Z1", "X0 Z1 "}, GrammarCase{"  X10  ", "X10 "}, GrammarCase{"X Z1", "X0 Z1 "},
                    GrammarCase{"X0 Y0", "Z0 ", cd(0, 1)}, GrammarCase{"X0 X0", ""}, GrammarCase{"", ""},
                    GrammarCase{"Z3", "Z3 "}, GrammarCase{"X65535", "X65535 "},
                    GrammarCase{"X0,Z1", kMissingIndex}, GrammarCase{"XY", kMissingIndex},
                    GrammarCase{"x0", "\nError.\n\t<Code Pos>BasePauli"},
                    GrammarCase{"X65536", "PauliTerm: qubit index 65536"},
                    GrammarCase{"X4000000000", "PauliTerm: qubit index 4000000000"},
                    GrammarCase{"X18446744073709551617", "PauliTerm: qubit index 18446744073709551617"}));

TEST(PauliTerm, LetterConstructorAndPushErrors) {
  EXPECT_EQ(message_of([] { PauliTerm t(std::string("")); }),
            "\nError.\n\t<Code Pos>PauliTerm\n\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
            "\t<Problem>Here,the input contains more than a char\n");
  EXPECT_EQ(message_of([] { PauliTerm t(std::string("A")); }),
            "\nError.\n\t<Code Pos>PauliOperator\n\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
            "\t<Problem>Here,the input contains the invalid char:A\n");
  PauliTerm t;
  EXPECT_EQ(message_of([&] { t.push_back('Q', 1); }),
            "\nError: \t<Code Pos> : PauliOperator PauliOperator\n\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' "
            "'I',and the char ' 'and ',' will ignore.\n\t<Problem>:Here, exist invalid char:Q\n");
  t.push_back(' ', 7);
  EXPECT_EQ(t.get_max_qbit_idx(), 0u);
  t.push_back('I', 7);
  EXPECT_EQ(t.get_max_qbit_idx(), 7u);
  EXPECT_EQ(t.key().word_count(), 1u);
  EXPECT_TRUE(t.paulis().empty());
  // The width may grow but not shrink, and the refused call leaves it at 7.
  EXPECT_EQ(message_of([&] { t.set_max_qbit_idx(5); }),
            "\nError: \t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n\t<Requestment>new max_qbit_idx must "
            "larger than old.\n\t<Problem> Here new max_qbit_idx small than old.\n");
  EXPECT_EQ(t.get_max_qbit_idx(), 7u);
  // The index limit is checked at each of these ways in: widening, pushing a letter, and
  // constructing from a letter and index.
  EXPECT_THROW(t.set_max_qbit_idx(kMaxPauliQubitIndex + 1), std::invalid_argument);
  EXPECT_THROW(t.push_back('X', kMaxPauliQubitIndex + 1), std::invalid_argument);
  EXPECT_THROW(PauliTerm(BasePauli::X, kMaxPauliQubitIndex + 1, 1), std::invalid_argument);
}

TEST(PauliTerm, ProductsTensorsAndPowers) {
  const PauliTerm x0("X0", 1), y0("Y0", 1), z0("Z0", 1), z2("Z2", 1);
  EXPECT_EQ((x0 * y0).paulis_str("", false, false), "Z0 ");
  EXPECT_EQ((x0 * y0).coef(), cd(0, 1));
  EXPECT_EQ((y0 * x0).coef(), cd(0, -1));
  EXPECT_EQ((x0 ^ z0).paulis_str("", false, false), "X0 Z1 ");
  // The right operand is shifted by the left one's width. Z2 spans three qubits, so X0 lands on
  // qubit 3.
  EXPECT_EQ((z2 ^ x0).paulis_str("", false, false), "Z2 X3 ");

  // For a single term the exponent counts doublings, not copies: 0 gives one copy, 1 gives two, 2
  // gives four. The coefficient 2 makes this visible, as 2^2 = 4 and 2^4 = 16. PauliOperator's
  // power further down counts copies instead.
  const PauliTerm two_x("X0", 2);
  EXPECT_EQ((two_x ^ size_t(0)).paulis_str("", false, false), "X0 ");
  EXPECT_EQ((two_x ^ size_t(1)).paulis_str("", false, false), "X0 X1 ");
  EXPECT_EQ((two_x ^ size_t(1)).coef(), cd(4, 0));
  const PauliTerm p2 = two_x ^ size_t(2);
  EXPECT_EQ(p2.paulis_str("", false, false), "X0 X1 X2 X3 ");
  EXPECT_EQ(p2.coef(), cd(16, 0));
  // 2^16 copies would pass the index limit: refused before any work.
  EXPECT_THROW(two_x ^ size_t(17), std::invalid_argument);
  // The shift binds tighter than ^, so the exponent is 2^62.
  EXPECT_THROW(two_x ^ size_t(1) << 62, std::invalid_argument);
  // Z2 takes three qubits, which moves the other letter from kMaxPauliQubitIndex - 2 to one past
  // the limit.
  EXPECT_THROW(z2 ^ PauliTerm(BasePauli::X, kMaxPauliQubitIndex - 2, 1), std::invalid_argument);
}

TEST(PauliTerm, TextsAndCircuit) {
  PauliTerm t("X0 Z2", cd(0.5, -0.25));
  EXPECT_EQ(t.paulis_str("", true, false), "XIZ");
  EXPECT_EQ(t.paulis_str("", true, true), "ZIX");
  EXPECT_EQ(t.paulis_str("", false, true), "Z2 X0 ");
  // A negative imaginary part is printed directly after a blank, while a zero or positive one gets
  // "+ " in front. The exact spacing is part of what these checks fix.
  EXPECT_EQ(t.to_string_with_I(false), "coef = 0.5 -0.25j, order = AB_is_A0_B1,  paulis = XIZ\n");
  EXPECT_EQ(PauliTerm("X0 Z2", 1).to_string_without_I(false), "coef = 1 + 0j,  paulis = X0 Z2 \n");
  EXPECT_EQ(PauliTerm("", cd(1, -1)).coef_str(""), "1 -1j");
  EXPECT_EQ(PauliTerm("", cd(-0.5, 0)).coef_str(""), "-0.5 + 0j");
  EXPECT_EQ(PauliTerm("", cd(1e-7, 0)).coef_str(""), "1e-07 + 0j");

  const auto gates = PauliTerm("Z3", 2).to_qcircuit().gate_operations(false);
  ASSERT_EQ(gates.size(), 4u);
  const GateType kinds[] = {GateType::I, GateType::I, GateType::I, GateType::Z};
  for (size_t q = 0; q < 4; ++q) {
    EXPECT_EQ(gates[q].gate_type(), kinds[q]);
    EXPECT_EQ(gates[q].target_qubits(), std::vector<size_t>{q});
  }
}

// A difference of 5e-5 counts as equal and one of 2e-4 does not, so the tolerance lies between
// them. A NaN coefficient fails the comparison.
TEST(PauliTerm, EqualityToleranceAndKeys) {
  PauliTerm a("X0", 1), b("X0", cd(1.00005, 0));
  EXPECT_TRUE(a.is_equal_with(b));
  b.push_back('I', 40);  // an extra zero word: still the same string
  EXPECT_TRUE(a.is_equal_with(b));
  EXPECT_FALSE(a.is_equal_with(PauliTerm("X0", cd(1, 2e-4))));
  EXPECT_FALSE(a.is_equal_with(PauliTerm("X0", cd(NAN, 0))));
}

TEST(PauliOperator, MergeRecyclesIdsInTextOrder) {
  PauliOperator op;
  // X0 receives id 1 and cancels, which frees the id. Z0 then reuses it, so the counter is still 1
  // below.
  op.push_back(PauliTerm("X0", 1)).push_back(PauliTerm("X0", -1));
  EXPECT_EQ(op.term_count(), 0u);
  EXPECT_EQ(op.free_ids(), std::deque<size_t>{1});
  op.push_back(PauliTerm("Z0", 2));
  EXPECT_EQ(op.id_counter(), 1u);

  PauliOperator ids;
  for (auto s : {"X0", "Y0", "Z0"}) ids.push_back(PauliTerm(s, 1));
  // X0, Y0 and Z0 hold ids 1, 2 and 3. The removals free 1 and then 3, and the id freed last is
  // handed out first.
  ids.push_back(PauliTerm("X0", -1)).push_back(PauliTerm("Z0", -1));
  for (auto s : {"X1", "Y1", "Z1"}) ids.push_back(PauliTerm(s, 1));
  // X1 takes id 3, Y1 id 1, Z1 the new id 4.
  EXPECT_EQ(text(ids), "{ qbit_total = 2, pauli_with_coef_s = { 'Y1 ':1 + 0j, 'Y0 ':1 + 0j, 'X1 ':1 + 0j, "
                       "'Z1 ':1 + 0j, } }");

  PauliOperator scaled({"X0", "Y0", "Z0"}, {1, 1, 1});
  // Scaling by zero removes the terms and frees their ids. X1 then takes the last freed id and Y1
  // the one below it, which is why Y1 prints first.
  scaled *= cd(0, 0);
  EXPECT_EQ(scaled.term_count(), 0u);
  scaled.push_back(PauliTerm("X1", 1)).push_back(PauliTerm("Y1", 1));
  EXPECT_EQ(text(scaled), "{ qbit_total = 2, pauli_with_coef_s = { 'Y1 ':1 + 0j, 'X1 ':1 + 0j, } }");

  // A term is dropped when its coefficient is exactly zero; there is no tolerance, so 1e-300
  // survives.
  PauliOperator tiny;
  tiny.push_back(PauliTerm("X0", 0.0)).push_back(PauliTerm("X0", 1e-300));
  EXPECT_EQ(tiny.term_count(), 1u);

  // Copies, assigned over operators of other ids, keep the ids and the places left free.
  PauliOperator gaps({"X0", "Y0", "Z0", "X1"}, {1, 1, 1, 1});
  // Ids 2 and 4 become free in that order, leaving X0 at 1 and Z0 at 3.
  gaps.push_back(PauliTerm("Y0", -1)).push_back(PauliTerm("X1", -1));
  // The targets hold no terms, more terms than the source, and a single term, so leftovers of the
  // former content would show in the texts.
  for (PauliOperator copy : {PauliOperator(), PauliOperator({"Z2", "Y2", "X2", "Z3", "Y3"}, {1, 1, 1, 1, 1}), tiny}) {
    copy = gaps;
    EXPECT_EQ(text(copy), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':1 + 0j, 'Z0 ':1 + 0j, } }");
    EXPECT_EQ(copy.free_ids(), (std::deque<size_t>{2, 4}));
    // Z1 takes 4, Y1 takes 2, and with nothing left free X1 gets the new id 5. Printed by id, that
    // is X0, Y1, Z0, Z1, X1.
    copy.push_back(PauliTerm("Z1", 3)).push_back(PauliTerm("Y1", 3)).push_back(PauliTerm("X1", 3));
    EXPECT_EQ(text(copy), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':1 + 0j, 'Y1 ':3 + 0j, 'Z0 ':1 + 0j, "
                          "'Z1 ':3 + 0j, 'X1 ':3 + 0j, } }");
  }
}

TEST(PauliOperator, OneStringIsStoredOnce) {
  // The empty string, "I0" and an I pushed far out are all the identity.
  PauliTerm wide("", 1);
  // Qubit 70 lies in the third key word, so this key is three zero words long and must still match
  // the empty one. The coefficients then add up to 1 + 2 + 1 = 4.
  wide.push_back('I', 70);
  PauliOperator op(std::vector<std::string>{"", "I0"}, std::vector<cd>{1, 2});
  op.push_back(wide);
  ASSERT_EQ(op.term_count(), 1u);
  EXPECT_EQ(op.terms()[0].coef(), cd(4, 0));
  EXPECT_EQ(op.max_qbit_idx(), 0u);  // a merged term keeps the first term's width
}

TEST(PauliOperator, ConstructorsAndTexts) {
  EXPECT_EQ(PauliOperator("X").to_string_with_I(false), "{ qbit_totql = 1, paulis = [ 'X', ], coefs = [ 1 + 0j, ] }");
  // The qubit total is the highest index plus one, so an operator without terms reports 1.
  EXPECT_EQ(PauliOperator().to_string_with_I(false), "{ qbit_totql = 1, paulis = [ ], coefs = [ ] }");
  EXPECT_EQ(text(PauliOperator()), "{ qbit_total = 1, pauli_with_coef_s = { } }");
  PauliOperator two(std::vector<std::string>{"X0", "Z1"}, std::vector<cd>{1, 0.5});
  EXPECT_EQ(two.to_string_with_I(false), "{ qbit_totql = 2, paulis = [ 'XI', 'IZ', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }");
  EXPECT_EQ(text(two), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':1 + 0j, 'Z1 ':0.5 + 0j, } }");
  EXPECT_EQ(PauliOperator(std::vector<std::string>{"X0 Z1", "Y2"}, std::vector<cd>{1, 0.5}).to_string_with_I(false),
            "{ qbit_totql = 3, paulis = [ 'XZI', 'IIY', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }");
  // A string without coefficient is parsed (and may throw), then dropped.
  EXPECT_EQ(PauliOperator(std::vector<std::string>{"X0", "Z5"}, std::vector<cd>{1}).term_count(), 1u);
  EXPECT_THROW(PauliOperator(std::vector<std::string>{"X0", "Q5"}, std::vector<cd>{1}), PauliInputError);

  // Here a character's position is its qubit, and blanks and commas take up a position. "X Z" and
  // "X,Z" both mean X0 Z2 and merge to 2 + 3 = 5. The fourth string has no coefficient and is
  // dropped.
  PauliOperator positional({"XZ", "X Z", "X,Z", "ignored"}, {1, 2, 3}, false);
  EXPECT_EQ(text(positional), "{ qbit_total = 3, pauli_with_coef_s = { 'X0 Z1 ':1 + 0j, 'X0 Z2 ':5 + 0j, } }");
  // With true, the last character is qubit 0.
  EXPECT_EQ(text(PauliOperator({"XZ"}, {1}, true)), "{ qbit_total = 2, pauli_with_coef_s = { 'Z0 X1 ':1 + 0j, } }");

  using Tuple = std::tuple<std::string, std::vector<size_t>, cd>;
  EXPECT_EQ(text(PauliOperator(std::vector<Tuple>{{"XY", {3, 5}, 2}})),
            "{ qbit_total = 6, pauli_with_coef_s = { 'X3 Y5 ':2 + 0j, } }");
  // Two letters on one qubit are multiplied, X times Y giving iZ. Fewer qubits than letters
  // throws.
  EXPECT_EQ(text(PauliOperator(std::vector<Tuple>{{"XY", {0, 0}, 1}})),
            "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 + 1j, } }");
  EXPECT_THROW(PauliOperator(std::vector<Tuple>{{"XY", {3}, 1}}), std::out_of_range);
  EXPECT_THROW(PauliOperator(std::vector<Tuple>{{"X", {kMaxPauliQubitIndex + 1}, 1}}), std::invalid_argument);

  // The two keys differ as map strings but parse to the same term. They merge to 3 whichever one
  // the unordered map yields first.
  PauliOperator by_map(std::unordered_map<std::string, cd>{{"X0", 1}, {"X0 ", 2}});
  EXPECT_EQ(text(by_map), "{ qbit_total = 1, pauli_with_coef_s = { 'X0 ':3 + 0j, } }");

  // This form lists each qubit up to the width, so the untouched qubit 1 appears as I.
  auto legacy = PauliOperator(std::vector<std::string>{"X0 Z2"}, std::vector<cd>{cd(1, 1)}).tarvex2_QHamiltonian();
  ASSERT_EQ(legacy.size(), 1u);
  EXPECT_EQ(legacy[0].first, (std::map<size_t, char>{{0, 'X'}, {1, 'I'}, {2, 'Z'}}));
  EXPECT_EQ(legacy[0].second, cd(1, 1));
}

TEST(PauliOperator, WidthAndEquality) {
  PauliOperator a(std::vector<std::string>{"X0", "Z1"}, std::vector<cd>{1, 2});
  PauliOperator b(std::vector<std::string>{"Z1", "X0"}, std::vector<cd>{2, 1.00001});
  // Equality ignores the order of terms and a coefficient difference of 1e-5, but not the width,
  // as the check after widening shows.
  EXPECT_TRUE(a == b);
  b.set_max_qbit_idx(5);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(b.terms()[1].get_max_qbit_idx(), 5u);

  // A refused narrowing leaves the operator as it was.
  EXPECT_THROW(b.set_max_qbit_idx(3), PauliInputError);
  EXPECT_EQ(b.max_qbit_idx(), 5u);
  for (const auto& t : b.terms()) EXPECT_EQ(t.get_max_qbit_idx(), 5u);
  EXPECT_THROW(b.set_max_qbit_idx(kMaxPauliQubitIndex + 1), std::invalid_argument);

  PauliOperator x("X");
  // Widening to three qubits moves the right factor: Y lands on qubit 3, not on 1.
  x.set_max_qbit_idx(2);
  EXPECT_EQ(text(x ^ PauliOperator("Y")), "{ qbit_total = 4, pauli_with_coef_s = { 'X0 Y3 ':1 + 0j, } }");
}

TEST(PauliOperator, Arithmetic) {
  const PauliOperator x("X"), y("Y"), z("Z");
  PauliOperator xz = PauliOperator(x) + z;
  // (X + Z)X = I + ZX = I + iY. The identity term prints as an empty string.
  EXPECT_EQ(text(xz * x), "{ qbit_total = 1, pauli_with_coef_s = { '':1 + 0j, 'Y0 ':0 + 1j, } }");
  EXPECT_EQ(text(x * y), "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 + 1j, } }");
  EXPECT_EQ(text(y * x), "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 -1j, } }");
  EXPECT_EQ((x - x).term_count(), 0u);
  EXPECT_EQ((x - x).free_ids(), std::deque<size_t>{1});
  EXPECT_EQ((x - PauliTerm("X0", 1)).term_count(), 0u);
  EXPECT_EQ(text(xz ^ y), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 Y1 ':1 + 0j, 'Z0 Y1 ':1 + 0j, } }");
  EXPECT_EQ(text(PauliOperator(z) ^ size_t(3)), "{ qbit_total = 3, pauli_with_coef_s = { 'Z0 Z1 Z2 ':1 + 0j, } }");
  // The coefficient is raised along with the string: two copies of 2X give 4 X0 X1.
  EXPECT_EQ(text((x * cd(2, 0)) ^ size_t(2)), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 X1 ':4 + 0j, } }");
  // Power 0 returns the operator itself, just as power 1 does, and not the identity.
  for (size_t n : {0, 1}) EXPECT_TRUE((xz ^ n) == xz);
  EXPECT_TRUE(cd(0, 2) * xz == xz * cd(0, 2));

  // NaN is not equal to zero, so scaling by it keeps both terms.
  EXPECT_EQ((xz * cd(NAN, 0)).term_count(), 2u);
  // Negative zeros compare equal to zero and must be refused as well, with the operator left as it
  // was.
  for (cd zero : {cd(0, 0), cd(-0.0, 0), cd(0, -0.0)}) {
    PauliOperator copy = xz;
    EXPECT_EQ(message_of([&] { copy.update_by_divide(zero); }),
              "\nError: \t<Code Pos> : PauliOperator::update_by_divide\n\t<Requirement>: Can't divide 0. The scalar "
              "must be no zero.\n\t<Problem>:Here, The scalar equals 0.\n");
    EXPECT_TRUE(copy == xz);
  }
  EXPECT_TRUE(xz / cd(2, 0) == xz * cd(0.5, 0));

  // Unaligned terms keep their own widths through a product.
  PauliOperator loose;
  // push_back does not widen the terms already present, so X0 spans one qubit and Z3 four. Their
  // products keep these widths, which is why 'Z' prints as one letter beside 'YIIZ'.
  loose.push_back(PauliTerm("X0", 1)).push_back(PauliTerm("Z3", 1));
  EXPECT_EQ((loose * y).to_string_with_I(false),
            "{ qbit_totql = 4, paulis = [ 'Z', 'YIIZ', ], coefs = [ 0 + 1j, 1 + 0j, ] }");

  PauliOperator self = xz;
  // The right side is the very object being changed. Each term must still be added once, giving 2
  // for both.
  self += self;
  EXPECT_EQ(text(self), "{ qbit_total = 1, pauli_with_coef_s = { 'X0 ':2 + 0j, 'Z0 ':2 + 0j, } }");
}

// The product works on packed words and skips the letter-by-letter pushes where it can;
// pushing every p * q is the reference, down to the coefficients' bits (zero signs and
// infinities included; a NaN only as a NaN), across word boundaries, merges and cancellations.
TEST(PauliOperator, ProductMatchesTermByTermPushes) {
  std::mt19937_64 rng(11);
  // Signed zeros, NaN, infinity and extreme magnitudes expose a shortcut that multiplies phases or
  // coefficients in another way than p * q does, even where the printed numbers would agree.
  const std::vector<cd> coefs = {cd(1.5, -0.25), cd(2, 0),   cd(-2, 0),        cd(0, 3),   cd(0, -3),
                                 cd(-0.0, 1),    cd(1, -0.0), cd(-0.0, -1),     cd(2, -0.0), cd(NAN, 1),
                                 cd(INFINITY, 0), cd(1e-310, -1e300)};
  // Each qubit holds a letter with probability 1/sparsity: sparse strings mostly commute.
  auto random_op = [&](size_t width, size_t sparsity, size_t count = 24) {
    PauliOperator op;
    op.push_back(PauliTerm(coefs[rng() % coefs.size()]));  // the identity
    for (size_t t = 0; t < count; ++t) {
      PauliTerm term(coefs[rng() % coefs.size()]);
      for (size_t q = 0; q < width; ++q) term.push_back(rng() % sparsity ? 'I' : "XYZ"[rng() % 3], q);
      op.push_back(term);
    }
    return op;
  };
  std::vector<std::pair<PauliOperator, PauliOperator>> cases;
  // Width 2 has just 16 strings for 25 terms a side, forcing merges; 33 and 70 need two and three
  // key words; 40 with sparsity 12 is the mostly commuting case.
  for (auto [width, sparsity] : std::vector<std::pair<size_t, size_t>>{{2, 1}, {33, 1}, {70, 1}, {40, 12}})
    cases.emplace_back(random_op(width, sparsity), random_op(width, sparsity));
  cases.emplace_back(random_op(12, 1, 400), random_op(12, 1, 400));  // more strings than a first table holds
  // I and X cancel on the way, and X comes back later under a freed id (on one qubit and
  // on a qubit of the second key word).
  for (std::string q : {"0", "40"})
    cases.emplace_back(PauliOperator(std::vector<std::string>{"", "X" + q, "Y" + q}, std::vector<cd>{1, 1, 1}),
                       PauliOperator(std::vector<std::string>{"X" + q, "", "Z" + q}, std::vector<cd>{1, -1, 1}));
  for (const auto& [a, b] : cases) {
    const size_t width = a.max_qbit_idx();
    // Ids depend on the order of pushes, so the reference must run the left terms outside and the
    // right terms inside, as the product does.
    PauliOperator expected;
    for (const auto& p : a.terms())
      for (const auto& q : b.terms()) expected.push_back(p * q);
    const PauliOperator got = a * b;
    // The texts cover strings, order and rounded coefficients. The loop below then compares what
    // rounding hides: coefficient bits, raw key words and widths.
    ASSERT_EQ(without_nan_signs(got.to_string_with_I(false)), without_nan_signs(expected.to_string_with_I(false)))
        << width;
    const auto g = got.terms(), e = expected.terms();
    for (size_t k = 0; k < g.size(); ++k) {
      const cd cg = g[k].coef(), ce = e[k].coef();
      EXPECT_TRUE(same_bits(cg.real(), ce.real()) && same_bits(cg.imag(), ce.imag()))
          << width << " " << k << " " << cg << " " << ce;
      EXPECT_EQ(g[k].key().words(), e[k].key().words());
      EXPECT_EQ(g[k].key().max_idx(), e[k].key().max_idx());
      EXPECT_EQ(g[k].get_max_qbit_idx(), e[k].get_max_qbit_idx());
    }
    // Equal free lists and counters mean that later pushes onto either result are numbered alike.
    EXPECT_EQ(got.free_ids(), expected.free_ids());
    EXPECT_EQ(got.id_counter(), expected.id_counter());
  }
}

TEST(PauliOperator, TensorSizesAreGuarded) {
  const PauliOperator xz(std::vector<std::string>{"X0", "Z0"}, std::vector<cd>{1, 1});
  // Two terms to the power n give 2^n strings, so the number of terms is what is refused here. A
  // single term stays one string, and the next two lines run into the index limit instead.
  EXPECT_THROW(xz ^ size_t(25), MemoryLimitError);  // 2^25 terms
  EXPECT_THROW(PauliOperator("X") ^ size_t(70000), std::invalid_argument);
  EXPECT_THROW(PauliOperator("X") ^ (size_t(1) << 62), std::invalid_argument);
  PauliOperator wide("X");
  // Each side spans 40001 qubits, which is allowed alone, but together they pass the limit.
  wide.set_max_qbit_idx(40000);
  EXPECT_THROW(wide ^ wide, std::invalid_argument);
  EXPECT_EQ((xz ^ size_t(10)).term_count(), 1024u);
}

TEST(Hamiltonian, ForwardsToItsOperator) {
  Hamiltonian h;
  EXPECT_EQ(h.to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { } }");
  Hamiltonian a(std::vector<std::string>{"X0"}, std::vector<cd>{1}), b(std::string("Z"));
  // Adding must leave the left operand with its one term; the += below changes it in place.
  Hamiltonian sum = a + b;
  EXPECT_EQ(a.paulis().term_count(), 1u);
  a += b;
  EXPECT_TRUE(sum == a);
  EXPECT_TRUE(cd(0, 1) * a == a * cd(0, 1));
  EXPECT_EQ((a ^ size_t(2)).paulis().term_count(), 4u);
}

// ------------------------------------------------------------ matrix decomposition

TEST(MatrixToPauli, PinnedCases) {
  Eigen::MatrixXd sym(2, 2);
  sym << 1, 2, 2, 3;
  MatrixToPauli m(sym);
  EXPECT_EQ(m.getQMcoe(), (std::vector<double>{2, 2, -1}));
  EXPECT_EQ(text(PauliOperator(sym)),
            "{ qbit_total = 1, pauli_with_coef_s = { 'X0 ':2 + 0j, '':2 + 0j, 'Z0 ':-1 + 0j, } }");

  Eigen::MatrixXd pairs = Eigen::MatrixXd::Zero(4, 4);
  // The ones link indices that differ in the lowest bit, which is X on qubit 0. The two pairs
  // contribute X0 with 0.5 each, and X0 Z1 with 0.5 and -0.5. The raw list keeps the four entries,
  // while the operator merges them to X0 with 1.
  pairs(0, 1) = pairs(1, 0) = pairs(2, 3) = pairs(3, 2) = 1;
  EXPECT_EQ(MatrixToPauli(pairs).getQMcoe(), (std::vector<double>{0.5, 0.5, 0.5, -0.5}));
  EXPECT_EQ(text(PauliOperator(pairs)), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':1 + 0j, } }");

  // The sign follows the lowest index bit, so this is Z on qubit 0.
  Eigen::MatrixXd diag = Eigen::Vector4d(1, -1, 1, -1).asDiagonal();
  EXPECT_EQ(text(PauliOperator(diag)), "{ qbit_total = 2, pauli_with_coef_s = { 'Z0 ':1 + 0j, } }");
  EXPECT_EQ(text(PauliOperator(Eigen::MatrixXd::Identity(8, 8))),
            "{ qbit_total = 3, pauli_with_coef_s = { '':1 + 0j, } }");
  EXPECT_EQ(PauliOperator(Eigen::MatrixXd::Zero(4, 4)).term_count(), 0u);

  // Read transposed: a single 1 at row 0, column 1 is |1><0|.
  Eigen::MatrixXd upper(2, 2), skew(2, 2);
  upper << 0, 1, 0, 0;
  skew << 0, 1, -1, 0;
  // |1><0| equals (X - iY)/2, hence 0.5 for X0 and -0.5j for Y0. The skew matrix, read the same
  // way, is -iY.
  EXPECT_EQ(text(PauliOperator(upper)),
            "{ qbit_total = 1, pauli_with_coef_s = { 'X0 ':0.5 + 0j, 'Y0 ':-0 -0.5j, } }");
  EXPECT_EQ(text(PauliOperator(skew)), "{ qbit_total = 1, pauli_with_coef_s = { 'Y0 ':-0 -1j, } }");

  // Not-a-number entries count as non-zero and reach the coefficients.
  Eigen::MatrixXd bad = Eigen::MatrixXd::Zero(2, 2);
  bad(0, 1) = NAN;
  const auto terms = PauliOperator(bad).terms();
  ASSERT_EQ(terms.size(), 2u);
  for (const auto& t : terms) EXPECT_TRUE(std::isnan(std::abs(t.coef())));
}

TEST(MatrixToPauli, RefusesWrongShapesAndSizes) {
  // Three is no power of two, 2 by 4 is not square, and the empty matrix is refused. So is 1 by 1,
  // although 1 = 2^0, because it leaves no qubit.
  for (auto [r, c] : std::vector<std::pair<int, int>>{{3, 3}, {2, 4}, {0, 0}, {1, 1}}) {
    EXPECT_EQ(message_of([&] { PauliOperator op{Eigen::MatrixXd(Eigen::MatrixXd::Zero(r, c))}; }),
              "The input matrix is not a 2^n-dimensional square matrix!")
        << r << "x" << c;
    EXPECT_THROW(MatrixToPauli{Eigen::MatrixXd(Eigen::MatrixXd::Zero(r, c))}, PauliInputError);
  }
  // 128 rows mean 7 qubits, above what MatrixToPauli holds. PauliOperator itself accepts such
  // sizes, as the larger cases in the expansion test show.
  EXPECT_THROW(MatrixToPauli{Eigen::MatrixXd(Eigen::MatrixXd::Zero(128, 128))}, std::invalid_argument);
}

namespace {

// The expansion's term lists of a matrix, pair by pair through MatrixToPauli's own steps
// (which hold every list only up to 6 qubits), each list entry handed to `take`.
void expand(const Eigen::MatrixXd& m, const std::function<void(const PauliTerm&, double)>& take) {
  const int d = static_cast<int>(m.rows());
  std::vector<size_t> qubits;
  for (int q = 0; (1 << q) < d; ++q) qubits.push_back(static_cast<size_t>(q));
  // Eigen stores this matrix by columns, so entries[r * d + c] is m(c, r). The expansion thereby
  // reads the matrix transposed, as the operator does.
  std::vector<double> entries(m.data(), m.data() + m.size());
  auto drain = [&](MatrixToPauli& part) {
    for (size_t k = 0; k < part.getQMcoe().size(); ++k) take(part.getQMcir()[k], part.getQMcoe()[k]);
  };
  for (int r = 0; r + 1 < d; ++r)
    for (int c = r + 1; c < d; ++c) {
      const double upper = entries[r * d + c], lower = entries[c * d + r];
      // NaN compares unequal to 0, so such a pair is expanded and not skipped.
      if (upper == 0 && lower == 0) continue;
      MatrixToPauli part{Eigen::MatrixXd(Eigen::MatrixXd::Zero(2, 2))};  // empty lists
      // The mode tells which entries of the pair count: 1 for both, 2 for the upper alone, 3 for
      // the lower alone.
      part.matrixDecompositionSub(entries, r, c, upper != 0 && lower != 0 ? 1 : upper != 0 ? 2 : 3, 0, qubits);
      drain(part);
    }
  // The diagonal must come after the pairs, since the tests compare the order in which strings
  // first appear.
  MatrixToPauli diagonal{Eigen::MatrixXd(Eigen::MatrixXd::Zero(2, 2))};
  diagonal.add2CirAndCoeII(entries, qubits);
  drain(diagonal);
}

}  // namespace

// The transform against the expansion pushed term by term, as the operator was once
// built: the same strings, in the same order, with the same coefficients. Random real
// entries never cancel a string part-way through the expansion, so the orders agree term
// for term; symmetric inputs leave the strings with an odd number of Y out exactly.
TEST(MatrixToPauli, OperatorMatchesTheExpansion) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  struct Case {
    int n;
    int nonzeros;  // 0: dense
    bool symmetric;
  };
  // A single entry expands into 2^n strings, so from 7 qubits on the matrices are sparse to keep
  // the term-by-term reference affordable.
  for (const Case c : {Case{1, 0, false}, Case{2, 0, true}, Case{3, 0, false}, Case{4, 0, true}, Case{5, 0, false},
                       Case{6, 0, true}, Case{7, 40, false}, Case{8, 40, true}, Case{8, 60, false}, Case{11, 6, false}}) {
    const int d = 1 << c.n;
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(d, d);
    if (c.nonzeros == 0) {
      for (int i = 0; i < m.size(); ++i) m.data()[i] = normal(rng);
    } else {
      // A cell may be drawn twice, so the count is an upper bound.
      for (int i = 0; i < c.nonzeros; ++i) m(static_cast<int>(rng() % d), static_cast<int>(rng() % d)) = normal(rng);
    }
    // The sum is evaluated into a temporary first. Assigning it straight to m would overwrite
    // entries that the transpose still has to read.
    if (c.symmetric) m = Eigen::MatrixXd(m + m.transpose());
    PauliOperator expected;
    expand(m, [&](const PauliTerm& t, double w) { expected.push_back(t * cd(w, 0)); });
    // A cancellation would free an id for reuse, and the reference order would no longer be the
    // order of first appearance.
    ASSERT_TRUE(expected.free_ids().empty()) << c.n;  // nothing cancelled along the way
    const PauliOperator got(m);
    ASSERT_EQ(got.term_count(), expected.term_count()) << c.n;
    EXPECT_EQ(got.max_qbit_idx(), expected.max_qbit_idx());
    const auto a = got.terms(), b = expected.terms();
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].key().words(), b[k].key().words()) << c.n << " term " << k;
      EXPECT_EQ(a[k].get_max_qbit_idx(), b[k].get_max_qbit_idx());
      // The two ways add the same contributions in different orders, so rounding may differ and a
      // tolerance is needed here.
      EXPECT_NEAR(a[k].coef().real(), b[k].coef().real(), 1e-12) << c.n << " term " << k;
      EXPECT_NEAR(a[k].coef().imag(), b[k].coef().imag(), 1e-12) << c.n << " term " << k;
    }
    // Built in one go, the operator finds, frees and hands out ids as one built term by
    // term: taking each away from a copy of itself frees the same ids in the same order.
    EXPECT_EQ(got.id_counter(), expected.id_counter());
    PauliOperator got_rest = got, expected_rest = expected;
    got_rest -= got;
    expected_rest -= expected;
    EXPECT_EQ(got_rest.term_count(), 0u);
    EXPECT_EQ(got_rest.free_ids(), expected_rest.free_ids()) << c.n;
    // With the term lists empty, this push takes a freed id. The map's sole entry shows which one,
    // and both operators must choose the same.
    got_rest.push_back(PauliTerm("Y0", cd(1, 0)));
    expected_rest.push_back(PauliTerm("Y0", cd(1, 0)));
    EXPECT_EQ(got_rest.term_map().begin()->first, expected_rest.term_map().begin()->first) << c.n;
  }
}

// Entries that cancel exactly: each string that ends non-zero appears once, in the order
// of its first non-zero coefficient in the expansion, with the expansion's exact
// coefficient. A weight too small to survive division by 2^n does not place its strings.
TEST(MatrixToPauli, ExactCancellationsKeepFirstSurvivalOrder) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> pick(-2, 2);
  for (int n = 1; n <= 4; ++n)
    for (int trial = 0; trial < 4; ++trial) {
      const int d = 1 << n;
      Eigen::MatrixXd m(d, d);
      // Multiples of 0.5 divided by 2^n and summed are exact in binary, so cancellations hit zero
      // exactly. With five possible values they are also frequent.
      for (int i = 0; i < m.size(); ++i) m.data()[i] = 0.5 * pick(rng);
      if (trial == 2) m(0, d - 1) = 1e-300;  // a tiny weight stays
      // The smallest positive double rounds to 0 when halved. Clearing the mirrored entry makes it
      // the pair's sole weight, so the pair contributes nothing.
      if (trial == 3) m(0, 1) = 4.9e-324, m(1, 0) = 0;  // vanishes when divided by 2^n
      PauliOperator sums;
      std::vector<std::vector<size_t>> first_seen;
      expand(m, [&](const PauliTerm& t, double w) {
        const PauliTerm weighted = t * cd(w, 0);
        // The test looks at the weighted coefficient, so a string whose weight has become 0 is not
        // placed by that entry and may be placed by a later one.
        if (weighted.coef() != cd(0, 0) &&
            std::find(first_seen.begin(), first_seen.end(), t.key().words()) == first_seen.end())
          first_seen.push_back(t.key().words());
        sums.push_back(weighted);
      });
      std::vector<PauliTerm> expected;  // the surviving sums in first-seen order
      // The order inside sums cannot be used, because cancelled strings free ids that later ones
      // take over. Walking first_seen restores it, and strings that ended at zero find no match in
      // sums and drop out.
      for (const auto& words : first_seen)
        for (const auto& t : sums.terms())
          if (t.key().words() == words) expected.push_back(t);
      const auto got = PauliOperator(m).terms();
      ASSERT_EQ(got.size(), expected.size()) << n << " " << trial;
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].key().words(), expected[k].key().words()) << n << " " << trial << " term " << k;
        EXPECT_EQ(got[k].coef(), expected[k].coef()) << n << " " << trial << " term " << k;  // exact: dyadic sums
      }
    }
}

TEST(MatrixToPauli, Helpers) {
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(2, 2);
  MatrixToPauli t(m);
  EXPECT_EQ(t.ASCII2BIN(0), std::vector<int>{0});
  // The bits come lowest first: 6 is binary 110 and is listed as 0, 1, 1.
  EXPECT_EQ(t.ASCII2BIN(6), (std::vector<int>{0, 1, 1}));
  // This one pads to the qubit count and lists the highest bit first, the reverse of ASCII2BIN: 1
  // becomes 0, 0, 1 and 6 becomes 1, 1, 0.
  auto [r, c] = t.convert2FullBinaryIndex(3, 1, 6);
  EXPECT_EQ(r, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(c, (std::vector<int>{1, 1, 0}));
  auto [terms, signs] = t.convert2PauliOperator({1}, {0}, {0});  // |1><0| = (X - iY)/2
  // The Y term already carries the factor i and its minus sign sits in the separate list, so -1 *
  // iY is formed by combining the two.
  EXPECT_EQ(terms[1].paulis_str("", false, false), "Y0 ");
  EXPECT_EQ(terms[1].coef(), cd(0, 1));
  EXPECT_EQ(signs, (std::vector<int>{1, -1}));
  // |1><1| on one qubit is (I - Z)/2 with signs 1, -1. Two qubits give the products of the two
  // sign lists: 1, -1, -1, 1.
  EXPECT_EQ(t.convert2Coefficient({1, 1}, {1, 1}), (std::vector<int>{1, -1, -1, 1}));
}
