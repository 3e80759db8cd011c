// The program-node collector: registry, composite entries, checks and blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "compiler/BuildQProg.h"

using namespace Tarvex3;
using TarvexCompiler::QProgNodeCollector;

namespace {

// Drives a QProgNodeCollector the way a compiler front end would and checks the nodes it stores.
// Gates go in by name through add_qgate, which looks the name up in a registry and appends one
// gate or a fixed sequence. The helpers read that sequence back, multiply it into a matrix and
// compare it with one built by hand. Other tests cover refused input, measurements, barriers,
// nested blocks and branch or loop nodes. Order matters throughout: the qubit and classical bit
// totals must be set before calls that check against them, and a block must be started before it
// is closed.
constexpr double kPi = 3.141592653589793;
using Matrix = Eigen::MatrixXcd;

// Works only while the collector holds plain gates: std::get throws std::bad_variant_access on a
// measurement, circuit or branch node, so a sequence that appended one would fail its test here.
std::vector<QGate> gates_of(QProgNodeCollector& c) {
  std::vector<QGate> gates;
  for (const auto& node : c.get_nodes()) gates.push_back(std::get<QGate>(node));
  return gates;
}

// Each call uses a fresh collector, so the result holds only this gate's sequence. The total must
// be set before add_qgate, which otherwise refuses even qubit 0; the default of 6 covers the
// highest index in the tables, 5 in the dcx row.
std::vector<QGate> run(const std::string& name, const std::vector<size_t>& qubits,
                       const std::vector<double>& params = {}, size_t total = 6) {
  QProgNodeCollector c;
  c.set_qbit_total(total);
  c.add_qgate(name, qubits, params);
  return gates_of(c);
}

// Turns a throw into text that can be compared. The separate const char* branch is needed because
// add_reset_literal throws a bare C string, which a std::exception handler does not catch; the
// prefix keeps the two kinds apart. Anything else thrown passes through, and "no error" means f
// returned.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return std::string("C string: ") + text;
  }
  return "no error";
}

// The number of qubits is passed in so that the matrix has the 2^n rows of the expected one, and
// the gates are appended in the order the collector stored them.
Matrix unitary_of(const std::vector<QGate>& gates, size_t n) {
  QCircuit circuit(n);
  for (const auto& g : gates) circuit.append_gate(g);
  return circuit.matrix();
}

// The n-qubit matrix of `u` on `target` controlled by all of `controls` (qubit k = bit k).
Matrix controlled(size_t n, const std::vector<size_t>& controls, size_t target, const Matrix& u) {
  const size_t dim = size_t(1) << n;
  Matrix m = Matrix::Zero(dim, dim);
  for (size_t col = 0; col < dim; ++col) {
    bool on = true;
    // Every control bit of the column index must be 1; a single 0 leaves the basis state
    // unchanged, which the diagonal 1 below records.
    for (size_t c : controls) on = on && ((col >> c) & 1);
    if (!on) {
      m(col, col) = 1;
      continue;
    }
    const size_t bit = (col >> target) & 1;
    // Clears the target bit of the column, then puts each output value in its place. With n = 2,
    // control 0 and target 1, column 1 fills rows 1 and 3 with u(0,0) and u(1,0), column 3 fills
    // the same rows with u(0,1) and u(1,1), and columns 0 and 2 stay identity.
    for (size_t out = 0; out < 2; ++out) m((col & ~(size_t(1) << target)) | (out << target), col) = u(out, bit);
  }
  return m;
}

// Equal up to one global phase.
bool same_up_to_phase(const Matrix& a, const Matrix& b) {
  // Must come first: the entry lookup and the subtraction below need matrices of equal size.
  if (a.rows() != b.rows()) return false;
  Eigen::Index r, c;
  // The phase is read at the largest entry of b, so the division avoids the zeros that these
  // mostly sparse matrices hold.
  b.cwiseAbs().maxCoeff(&r, &c);
  const std::complex<double> phase = a(r, c) / b(r, c);
  // The modulus test is needed as well as the difference: a = 2b gives phase 2 and a zero
  // difference, yet it is not b up to a phase. A zero in a at the chosen place gives phase 0 and
  // is refused the same way.
  return std::abs(std::abs(phase) - 1) < 1e-9 && (a - phase * b).cwiseAbs().maxCoeff() < 1e-9;
}

// Entries are given row by row: a and b form the first row.
Matrix two(std::complex<double> a, std::complex<double> b, std::complex<double> c, std::complex<double> d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

}  // namespace

// Compares whole sets in both directions, so adding or dropping a name in the collector fails
// until this list follows.
TEST(IrCollector, NameSetsOfRegistryAndSupportedList) {
  QProgNodeCollector c;
  const std::vector<std::string> supported{
      "H", "T", "S", "X", "Y", "Z", "I", "X1", "Y1", "Z1", "P", "PHASE", "RX", "RY", "RZ", "U0", "U1", "U2", "U3",
      "U4", "CZ", "CNOT", "CX", "SWAP", "ISWAP", "CP", "CU", "RXX", "RYY", "RZZ", "RZX", "TOFFOLI", "CCX", "SDG",
      "SX", "SXDG", "SXdg", "sxdg", "DCX", "CS", "cs", "CSDG", "CSdg", "CCZ", "ECR", "R", "XXMinusYY",
      "xx_minus_yy", "XXPlusYY", "xx_plus_yy", "r", "ecr", "ccz", "csdg", "dcx", "sx", "sdg", "h", "t", "s", "x",
      "y", "z", "i", "id", "x1", "y1", "z1", "p", "phase", "rx", "ry", "rz", "u0", "u1", "u2", "u3", "u4", "cz",
      "cnot", "cx", "swap", "iswap", "cp", "rxx", "ryy", "rzz", "rzx", "toffoli", "ccx", "cu", "v", "V", "W", "w",
      "CH", "ch", "crx", "cry", "crz", "CRX", "CRY", "CRZ", "CSWAP", "cswap", "CSX", "csx", "CU1", "cu1", "CU3",
      "cu3", "cphase", "CPHASE", "CY", "C3X", "C3SQRTX", "cy", "c3x", "c3sqrtx", "C4X", "c4x", "RC3X", "RCCX",
      "rc3x", "rccx", "TDG", "Sdg", "tdg", "Tdg", "RPhi", "RPHI", "BARRIER", "barrier", "CR", "cr", "SQISWAP",
      "ECHO", "IDLE"};
  const std::set<std::string> want(supported.begin(), supported.end());
  // A set drops repeats silently, so the count catches a name listed twice or lost from the list
  // itself.
  ASSERT_EQ(want.size(), 138u);
  EXPECT_EQ(c.supported_names(), want);
  std::set<std::string> registry;
  for (const auto& [name, f] : c.gate_functions()) registry.insert(name);
  std::set<std::string> want_registry = want;
  // Barriers are supported names without a registry function, hence 138 - 2 = 136; add_qgate
  // therefore fails on BARRIER, as AddQgateErrors checks.
  want_registry.erase("BARRIER");
  want_registry.erase("barrier");
  EXPECT_EQ(registry, want_registry);
  EXPECT_EQ(registry.size(), 136u);
  EXPECT_TRUE(c.is_supported("cu1"));
  EXPECT_TRUE(c.is_supported("barrier"));
  EXPECT_FALSE(c.is_supported("ISWAPTHETA"));
  // This lookup has its own rules: "rz" is supported yet gives 0, while "rphi" is not in the
  // supported list and gives 19. The numbers are the enum's values, so reordering GateType breaks
  // these rows.
  for (const auto& [name, type] : std::vector<std::pair<std::string, int>>{
           {"rz", 0}, {"RZ", 18}, {"RPhi", 19}, {"rphi", 19}, {"CRZ", 50}, {"Measure", 0}, {"BARRIER", 55}})
    EXPECT_EQ(static_cast<int>(c.get_gate_type_by_name(name)), type) << name;
}

// One row of expectations. Only the count, both ends and the angles are compared, so a wrong gate
// without parameters in the middle can pass here; MatricesAreTheNamedGates covers that for the
// names it lists. A row such as rc3x leaves angles empty although its U2 gates carry parameters.
struct Composite {
  std::string name;
  std::vector<size_t> qubits;
  std::vector<double> params;
  size_t count;
  GateType first;
  std::vector<size_t> first_qubits;  // controls then targets
  GateType last;
  std::vector<size_t> last_qubits;
  std::vector<double> angles;  // all parameters of all gates in order; empty: not checked
};

class IrComposites : public testing::TestWithParam<Composite> {};

TEST_P(IrComposites, AppendTheListedSequence) {
  const Composite& c = GetParam();
  const auto gates = run(c.name, c.qubits, c.params);
  // Stops the test on a wrong count, since front() and back() on an empty vector are undefined.
  ASSERT_EQ(gates.size(), c.count) << c.name;
  EXPECT_EQ(gates.front().gate_type(), c.first) << c.name;
  EXPECT_EQ(gates.front().qubits(), c.first_qubits) << c.name;
  EXPECT_EQ(gates.back().gate_type(), c.last) << c.name;
  EXPECT_EQ(gates.back().qubits(), c.last_qubits) << c.name;
  if (!c.angles.empty()) {
    std::vector<double> angles;
    for (const auto& g : gates)
      for (double p : g.parameters()) angles.push_back(p);
    // Equal lengths are required before the loop indexes both lists.
    ASSERT_EQ(angles.size(), c.angles.size()) << c.name;
    for (size_t i = 0; i < angles.size(); ++i) EXPECT_NEAR(angles[i], c.angles[i], 1e-15) << c.name << " " << i;
  }
  // Inverses are spelled out through parameters instead of the dagger flag: Sdg arrives as
  // P(-pi/2).
  for (const auto& g : gates) EXPECT_FALSE(g.is_dagger());
}

// The values differ from each other, so a swapped parameter shows. For CU3 the expected angles
// come to 0.55, 0.35, -0.15, 0, -0.55, 0.15, 0.2 and 0.
const double kTheta = 0.3, kBeta = 0.7, kPhi = 0.2, kLambda = 0.9;

// Some rows fix less obvious behaviour. SX is given a surplus parameter 9.0 that must not appear
// among its angles, IDLE cuts 2.7 down to 2.0, and CRZ, CU1 and CCX stay single gates, with the
// controls listed before the target. The two XX/YY rows differ in the signs of beta and of the
// second half theta. Row names become test names, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Registry, IrComposites,
    testing::Values(
        Composite{"SX", {3}, {9.0}, 3, GateType::P, {3}, GateType::P, {3}, {-kPi / 2, -kPi / 2}},
        Composite{"sxdg", {1}, {}, 3, GateType::S, {1}, GateType::S, {1}, {}},
        Composite{"Sdg", {2}, {}, 1, GateType::P, {2}, GateType::P, {2}, {-kPi / 2}},
        Composite{"Tdg", {2}, {}, 1, GateType::P, {2}, GateType::P, {2}, {-kPi / 4}},
        Composite{"V", {0}, {}, 2, GateType::P, {0}, GateType::H, {0}, {-kPi / 2}},
        Composite{"W", {0}, {}, 2, GateType::H, {0}, GateType::S, {0}, {}},
        Composite{"dcx", {4, 5}, {}, 2, GateType::CNOT, {4, 5}, GateType::CNOT, {5, 4}, {}},
        Composite{"CS", {0, 1}, {}, 3, GateType::H, {1}, GateType::H, {1}, {kPi / 2}},
        Composite{"CSDG", {0, 1}, {}, 3, GateType::H, {1}, GateType::H, {1}, {-kPi / 2}},
        Composite{"csx", {0, 1}, {}, 3, GateType::H, {1}, GateType::H, {1}, {kPi / 2}},
        Composite{"CY", {0, 1}, {}, 3, GateType::P, {1}, GateType::S, {1}, {-kPi / 2}},
        Composite{"CCZ", {0, 1, 2}, {}, 3, GateType::H, {2}, GateType::H, {2}, {}},
        Composite{"CSWAP", {0, 1, 2}, {}, 3, GateType::CNOT, {2, 1}, GateType::CNOT, {2, 1}, {}},
        Composite{"ECR", {0, 1}, {}, 3, GateType::RZX, {0, 1}, GateType::RZX, {0, 1}, {kPi / 4, -kPi / 4}},
        Composite{"R", {0}, {kTheta, kPhi}, 1, GateType::U3, {0}, GateType::U3, {0}, {kTheta, kPhi - kPi / 2, kPi / 2 - kPhi}},
        Composite{"CH", {0, 1}, {}, 11, GateType::H, {1}, GateType::S, {0}, {-kPi / 2}},
        Composite{"CU3", {0, 1}, {kTheta, kPhi, kLambda}, 6, GateType::P, {0}, GateType::U3, {1},
                  {(kLambda + kPhi) * 0.5, (kLambda - kPhi) * 0.5, -kTheta * 0.5, 0.0, -(kPhi + kLambda) * 0.5, kTheta * 0.5, kPhi, 0.0}},
        Composite{"XXMinusYY", {0, 1}, {kTheta, kBeta}, 18, GateType::RZ, {1}, GateType::RZ, {1},
                  {-kBeta, -kPi / 2, -kPi / 2, -kPi / 2, kPi / 2, kTheta * 0.5, -kTheta * 0.5, -kPi / 2, -kPi / 2, kPi / 2, kBeta}},
        Composite{"xx_plus_yy", {0, 1}, {kTheta, kBeta}, 18, GateType::RZ, {1}, GateType::RZ, {1},
                  {kBeta, -kPi / 2, -kPi / 2, -kPi / 2, kPi / 2, kTheta * 0.5, kTheta * 0.5, -kPi / 2, -kPi / 2, kPi / 2, -kBeta}},
        Composite{"RCCX", {0, 1, 2}, {}, 9, GateType::U2, {2}, GateType::U2, {2},
                  {0, kPi, kPi / 4, -kPi / 4, kPi / 4, -kPi / 4, 0, kPi}},
        Composite{"rc3x", {0, 1, 2, 3}, {}, 18, GateType::U2, {3}, GateType::U2, {3}, {}},
        Composite{"C3X", {0, 1, 2, 3}, {}, 31, GateType::H, {3}, GateType::H, {3}, {}},
        Composite{"c3sqrtx", {0, 1, 2, 3}, {}, 27, GateType::H, {3}, GateType::H, {3},
                  {kPi / 8, -kPi / 8, kPi / 8, -kPi / 8, kPi / 8, -kPi / 8, kPi / 8}},
        Composite{"C4X", {0, 1, 2, 3, 4}, {}, 95, GateType::H, {4}, GateType::H, {4}, {}},
        Composite{"IDLE", {2}, {2.7}, 1, GateType::IDLE, {2}, GateType::IDLE, {2}, {2.0}},
        Composite{"CRZ", {0, 1}, {0.4}, 1, GateType::RZ, {0, 1}, GateType::RZ, {0, 1}, {0.4}},
        Composite{"CU1", {0, 1}, {0.3}, 1, GateType::CP, {0, 1}, GateType::CP, {0, 1}, {0.3}},
        Composite{"cr", {0, 1}, {0.3}, 1, GateType::CP, {0, 1}, GateType::CP, {0, 1}, {0.3}},
        Composite{"CCX", {0, 1, 2}, {}, 1, GateType::X, {0, 1, 2}, GateType::X, {0, 1, 2}, {}},
        Composite{"P", {0}, {0.5}, 1, GateType::P, {0}, GateType::P, {0}, {0.5}},
        Composite{"id", {4}, {}, 1, GateType::I, {4}, GateType::I, {4}, {}}),
    [](const testing::TestParamInfo<Composite>& info) { return info.param.name; });

// Checks what the sequences compute, which the table of ends and angles cannot show.
TEST(IrComposites, MatricesAreTheNamedGates) {
  const Matrix X = two(0, 1, 1, 0), Y = two(0, std::complex<double>(0, -1), std::complex<double>(0, 1), 0),
               Z = two(1, 0, 0, -1), H = two(1, 1, 1, -1) / std::sqrt(2.0);
  // The square of this matrix is X, and it equals H diag(1, i) H. That is why a phase of pi/2
  // between two H gates, as in the CS row, is compared with the controlled form of this root.
  const Matrix sqrt_x = two({0.5, 0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5});
  Matrix swap12 = Matrix::Identity(8, 8);  // SWAP of qubits 1 and 2 controlled by qubit 0
  // Picks the columns with qubit 0 set and qubits 1 and 2 different, which are 3 and 5. XOR with 6
  // flips both bits, so 3 (011) maps to 5 (101) and back; the identity's 1 on the diagonal has to
  // be cleared first.
  for (size_t col = 0; col < 8; ++col)
    if ((col & 1) && ((col >> 1 & 1) != (col >> 2 & 1))) {
      swap12(col, col) = 0;
      swap12(col ^ 6, col) = 1;
    }
  struct Check {
    std::string name;
    size_t n;
    Matrix want;
    std::vector<double> params = {};
  };
  // One global phase is forgiven, but a wrong relative phase on the control is not: the columns
  // with a control at 0 must be identity under that same phase.
  const std::vector<Check> checks{
      {"SX", 1, sqrt_x},
      {"SXDG", 1, sqrt_x.adjoint()},
      {"CS", 2, controlled(2, {0}, 1, sqrt_x)},
      {"CSDG", 2, controlled(2, {0}, 1, sqrt_x.adjoint())},
      {"CY", 2, controlled(2, {0}, 1, Y)},
      {"CH", 2, controlled(2, {0}, 1, H)},
      {"CCZ", 3, controlled(3, {0, 1}, 2, Z)},
      {"CSWAP", 3, swap12},
      {"C3X", 4, controlled(4, {0, 1, 2}, 3, X)},
      {"C3SQRTX", 4, controlled(4, {0, 1, 2}, 3, sqrt_x)},
      {"C4X", 5, controlled(5, {0, 1, 2, 3}, 4, X)},
      {"CU3", 2, controlled(2, {0}, 1, U3(0, kTheta, kPhi, kLambda).matrix()), {kTheta, kPhi, kLambda}},
      {"DCX", 2, unitary_of({CNOT(0, 1), CNOT(1, 0)}, 2)},
  };
  for (const auto& check : checks) {
    // Qubit i of the call becomes bit i of the matrix index, so the last qubit is the target, as
    // in the controlled(...) matrices above.
    std::vector<size_t> qubits(check.n);
    for (size_t i = 0; i < check.n; ++i) qubits[i] = i;
    EXPECT_TRUE(same_up_to_phase(unitary_of(run(check.name, qubits, check.params), check.n), check.want))
        << check.name;
  }
}

// One collector takes all the bad calls in turn, so a call that left a partial sequence behind
// would show in the empty-list check after it.
TEST(IrCollector, AddQgateErrors) {
  QProgNodeCollector c;
  const std::string wrap = "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate: ";
  // No total is set yet, so even qubit 0 is out of range. This range error comes without the
  // wrapping prefix that errors from building the gate carry.
  EXPECT_EQ(error_of([&] { c.add_qgate("H", {0}, {}); }), "too little qubits is allocated");
  c.set_qbit_total(3);
  struct Bad {
    std::string name;
    std::vector<size_t> qubits;
    std::vector<double> params;
    std::string error;  // exact text, or a prefix ending in "..."
  };
  const std::vector<Bad> bad{
      {"ISWAPTHETA", {0, 1}, {0.5}, "BuildQProg | QProgNodeCollector | add_qgate |ISWAPTHETA is not supported by QGate. exit.\n"},
      {"MS", {0, 1}, {}, "BuildQProg | QProgNodeCollector | add_qgate |MS is not supported by QGate. exit.\n"},
      {"BARRIER", {0}, {}, wrap + "unordered_map::at: key not found"},
      {"H", {3}, {}, "too little qubits is allocated"},
      {"C4X", {0, 1, 2}, {}, wrap + "vector"},
      {"XXMinusYY", {0, 1}, {0.1}, wrap + "vector"},
      {"CU3", {0, 1}, {0.1, 0.2}, wrap + "vector"},
      // Repeated qubits are refused on every path, before anything is appended.
      {"CNOT", {0, 0}, {}, wrap + "CNOT acts on qubit 0 twice"},
      {"TOFFOLI", {0, 1, 0}, {}, wrap + "TOFFOLI acts on qubit 0 twice"},
      {"CCZ", {0, 1, 0}, {}, wrap + "CCZ acts on qubit 0 twice"},
      {"RX", {0}, {std::nan("")}, wrap + "RX got the parameter nan"},
      {"U3", {0}, {0.1, HUGE_VAL, 0.2}, wrap + "U3 got the parameter inf"},
      // Too few qubits or parameters for a single gate: the gate builder refuses them.
      {"H", {SIZE_MAX}, {}, wrap + "gate H needs 1 qubits and 0 parameters, got 0 and 0"},
      {"CNOT", {SIZE_MAX, 0}, {}, wrap + "gate CNOT needs 2 qubits and 0 parameters, got 1 and 0"},
      {"RX", {0}, {}, wrap + "gate RX needs 1 qubits and 1 parameters, got 1 and 0"},
  };
  // Keeps whatever the failing calls print out of the test log. GoogleTest allows one stderr
  // capture at a time, so it must be closed before another starts.
  testing::internal::CaptureStderr();
  for (const auto& b : bad) {
    // The whole text is compared, so rewording a message in the collector or in the gate builder
    // breaks a row.
    EXPECT_EQ(error_of([&] { c.add_qgate(b.name, b.qubits, b.params); }), b.error) << b.name;
    EXPECT_TRUE(c.get_nodes().empty()) << b.name;
  }
  testing::internal::GetCapturedStderr();
  // SIZE_MAX entries are dropped from the qubit list rather than refused: H on {SIZE_MAX, 1}
  // becomes H on qubit 1, while H on {SIZE_MAX} alone failed above because no qubit was left.
  c.add_qgate("H", {SIZE_MAX, 1}, {});
  ASSERT_EQ(c.get_nodes().size(), 1u);
  EXPECT_EQ(std::get<QGate>(c.get_nodes()[0]).qubits(), std::vector<size_t>{1});
}

TEST(IrCollector, MeasureResetBarrierAndTotals) {
  QProgNodeCollector c;
  c.set_qbit_total(3);
  c.set_cbit_total(1);
  c.add_measure_literal(7, 0);  // the qubit is not checked against the total
  // With a total of 1, only classical bit 0 exists.
  EXPECT_EQ(error_of([&] { c.add_measure_literal(0, 1); }), "add_measure_literal too little cbits is allocated");
  testing::internal::CaptureStderr();
  // A reset both throws and prints, and both texts are matched as spelled, so a change of wording
  // has to be made here too.
  EXPECT_EQ(error_of([&] { c.add_reset_literal(0); }),
            "C string: Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation "
            "will be ok in future.Now, it doesn't work.Exit.\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warrnig"), std::string::npos);
  c.add_barrier_all_qbit();
  // A barrier holds each qubit once, as every gate does.
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_of([&] { c.add_barrier_literal({2, 0, 2}); }), "gate targets: qubit 2 appears more than once");
  testing::internal::GetCapturedStderr();
  c.add_barrier_literal({2, 0});
  EXPECT_EQ(error_of([&] { c.add_barrier_literal({1, 3}); }), "too little qubits is allocated");
  // The measurement and the two accepted barriers; the refused measurement, reset and barriers
  // left nothing behind.
  ASSERT_EQ(c.get_nodes().size(), 3u);
  EXPECT_EQ(std::get<QGate>(c.get_nodes()[1]).target_qubits(), (std::vector<size_t>{0, 1, 2}));
  // The barrier keeps the order given, not sorted order.
  EXPECT_EQ(std::get<QGate>(c.get_nodes()[2]).target_qubits(), (std::vector<size_t>{2, 0}));
  EXPECT_EQ(std::get<QGate>(c.get_nodes()[2]).gate_type(), GateType::BARRIER);
  // A barrier over no qubit orders nothing and is not built.
  QProgNodeCollector none;
  none.add_barrier_all_qbit();
  none.add_barrier_literal({});
  EXPECT_TRUE(none.get_nodes().empty());
  // Reports the total that was set: the measurement of qubit 7 did not raise it.
  EXPECT_EQ(c.get_qubits_size(), 3u);
}

// Closing a block turns its nodes into one circuit and appends that to the block around it. The
// control list and the inversion flag given at the close apply to the whole circuit.
TEST(IrCollector, BlocksCloseIntoCircuits) {
  QProgNodeCollector c;
  c.set_qbit_total(4);
  c.set_cbit_total(1);
  c.start_add_block_qprog_nodes();
  c.start_add_block_qprog_nodes();
  c.add_qgate("H", {0}, {});
  c.add_qgate("T", {1}, {});
  // Closes the inner block, so its circuit of H and T becomes the only node of the outer block.
  // The next call closes that one with control 3 and inversion.
  c.end_add_block_qprog_nodes({}, false);
  c.end_add_block_qprog_nodes({3}, true);
  ASSERT_EQ(c.get_nodes().size(), 1u);
  const QCircuit& outer = std::get<QCircuit>(c.get_nodes()[0]);
  // Flattening resolves the nesting: H, T inverted as a whole becomes T dagger, H dagger, and the
  // outer control reaches the gates inside the inner circuit.
  const auto flat = outer.gate_operations();
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0].gate_type(), GateType::T);  // inverted: reversed and daggered
  EXPECT_TRUE(flat[0].is_dagger());
  EXPECT_EQ(flat[0].control_qubits(), std::vector<size_t>{3});
  EXPECT_EQ(flat[1].gate_type(), GateType::H);

  c.start_add_block_qprog_nodes();
  c.end_add_block_qprog_nodes({}, false);  // an empty block gives an empty circuit
  EXPECT_EQ(c.get_nodes().size(), 2u);

  c.start_add_block_qprog_nodes();
  c.add_measure_literal(0, 0);
  // A failed close leaves the block open with its nodes, which is why the measurement has to be
  // popped before the block is used again.
  EXPECT_EQ(error_of([&] { c.end_add_block_qprog_nodes({}, true); }),
            "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n");
  c.pop_nodes();
  c.add_qgate("X", {0}, {});
  EXPECT_NE(error_of([&] { c.end_add_block_qprog_nodes({0}, false); }).find("qubit 0 is both a target and a control"),
            std::string::npos);
  // The base level counts as 1, so 2 shows that the block is still open after both failed closes.
  EXPECT_EQ(c.block_depth(), 2u);

  QProgNodeCollector fresh;
  // On a new collector both calls must throw and leave the depth at 1, since the base level itself
  // cannot be closed.
  EXPECT_NE(error_of([&] { fresh.pop_nodes(); }).find("holds no node"), std::string::npos);
  EXPECT_NE(error_of([&] { fresh.end_add_block_qprog_nodes({}, false); }).find("no block was started"),
            std::string::npos);
  EXPECT_EQ(fresh.block_depth(), 1u);
}

// Neither total is set, yet both nodes are accepted, so the qubits and classical bits they name
// are not checked against the totals here. The loop also goes in with an empty body.
TEST(IrCollector, BranchAndLoopNodesAreSharedCopies) {
  QProgNodeCollector c;
  QIFNode node;
  node.branch_kind = 1;
  node.cbits = {0, 0};
  node.nodes = {H(0)};
  c.add_qif_literal(node);
  QWhileNode loop;
  loop.cbits = {1};
  c.add_qwhile_literal(loop);
  ASSERT_EQ(c.get_nodes().size(), 2u);
  auto shared = std::get<std::shared_ptr<QIFNode>>(c.get_nodes()[0]);
  // The repeated bit survives, unlike a repeated qubit in a barrier, which is refused.
  EXPECT_EQ(shared->cbits, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(shared->nodes.size(), 1u);
}
