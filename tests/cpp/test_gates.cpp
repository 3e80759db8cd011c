// Gates: name tables, construction, control operations, matrices and powers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>

#include "Core/Core.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using Eigen::MatrixXcd;

namespace {

// ---------------------------------------------------------------- references
// Built independently of the library: textbook matrices with the FIRST listed target
// as the most significant bit, embedded by explicit index arithmetic.
const cd iu(0, 1);

// The first factor picks the block and the second fills it, so `a` acts on the more significant
// bit. kron(PZ, PX) is PX in the top-left block and -PX in the bottom-right, which is why the
// two-qubit rotations below pass the first listed target first.
MatrixXcd kron(const MatrixXcd& a, const MatrixXcd& b) {
  MatrixXcd out(a.rows() * b.rows(), a.cols() * b.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j) out.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return out;
}
MatrixXcd mat2(cd a, cd b, cd c, cd d) {
  MatrixXcd m(2, 2);
  m << a, b, c, d;
  return m;
}
const MatrixXcd I2 = MatrixXcd::Identity(2, 2);
const MatrixXcd PX = mat2(0, 1, 1, 0), PY = mat2(0, -iu, iu, 0), PZ = mat2(1, 0, 0, -1);
// exp(-i theta/2 A) for an involution A.
MatrixXcd rot(const MatrixXcd& a, double theta) {
  // The closed form holds because A * A = I, which is true of PX, PY, PZ and their Kronecker
  // products. A full turn does not come back to the identity: at theta = 2pi the cosine is -1 and
  // the result is -I, which the branch-cut power tests rely on.
  return std::cos(theta / 2) * MatrixXcd::Identity(a.rows(), a.cols()) - iu * std::sin(theta / 2) * a;
}
MatrixXcd rz(double t) { return rot(PZ, t); }
MatrixXcd ry(double t) { return rot(PY, t); }
MatrixXcd rx(double t) { return rot(PX, t); }
// Equal to rz(t) up to the overall factor exp(i t/2). That factor is invisible on a lone qubit but
// becomes a real difference once the gate is controlled, so the two must not be interchanged.
MatrixXcd phase(double t) { return mat2(1, 0, 0, std::exp(iu * t)); }
// `a` is a plain overall phase. It has to be kept because CU embeds this matrix under a control,
// where the phase acts on only half of the states.
MatrixXcd u4(double a, double b, double g, double d) { return std::exp(iu * a) * rz(b) * ry(g) * rz(d); }
// The leading factor cancels the half-angle phases of the two rz matrices, so the top-left entry
// is the real number cos(t/2).
MatrixXcd u3(double t, double p, double l) { return std::exp(iu * (p + l) / 2.0) * rz(p) * ry(t) * rz(l); }
MatrixXcd controlled(const MatrixXcd& u) {  // control is the most significant bit
  // The lower-right block covers the indices whose top bit is 1; the rest stays the identity.
  // Nesting the call adds one more control on top each time, so controlled(controlled(PX)) is 8x8
  // and swaps only indices 6 and 7.
  MatrixXcd m = MatrixXcd::Identity(2 * u.rows(), 2 * u.cols());
  m.bottomRightCorner(u.rows(), u.cols()) = u;
  return m;
}
MatrixXcd diag4(cd a, cd b, cd c, cd d) { return Eigen::Vector4cd(a, b, c, d).asDiagonal(); }

// Textbook matrix of a kind over its listed targets (first listed = most significant).
MatrixXcd reference_target_matrix(GateType type, const std::vector<double>& p) {
  const double r = 1 / std::sqrt(2.0);
  // The parameters are read with unchecked indexing, so each caller must pass at least as many as
  // the kind uses.
  switch (type) {
    case GateType::P0: return mat2(1, 0, 0, 0);
    case GateType::P1: return mat2(0, 0, 0, 1);
    case GateType::I: return I2;
    case GateType::X: return PX;
    case GateType::Y: return PY;
    case GateType::Z: return PZ;
    case GateType::X1: return rx(M_PI / 2);
    case GateType::Y1: return ry(M_PI / 2);
    case GateType::Z1: return rz(M_PI / 2);
    case GateType::H: return r * (PX + PZ);
    case GateType::T: return phase(M_PI / 4);
    case GateType::S: return phase(M_PI / 2);
    case GateType::P: case GateType::U1: return phase(p[0]);
    case GateType::RX: return rx(p[0]);
    case GateType::RY: return ry(p[0]);
    case GateType::RZ: return rz(p[0]);
    // Turning the rotation axis from X by p[1] within the XY plane: with p[1] = pi/2 this becomes
    // ry(p[0]), and with p[1] = 0 it is rx(p[0]).
    case GateType::RPHI: return rz(p[1]) * rx(p[0]) * rz(-p[1]);
    case GateType::U2: return u3(M_PI / 2, p[0], p[1]);
    case GateType::U3: return u3(p[0], p[1], p[2]);
    case GateType::U4: return u4(p[0], p[1], p[2], p[3]);
    case GateType::P00: return diag4(1, 1, 1, 0);
    case GateType::P11: return diag4(0, 0, 0, 1);
    case GateType::CNOT: return controlled(PX);
    case GateType::CZ: return controlled(PZ);
    case GateType::CU: return controlled(u4(p[0], p[1], p[2], p[3]));
    case GateType::CP: return controlled(phase(p[0]));
    case GateType::MS: return rot(kron(PX, PX), M_PI / 2);
    case GateType::RXX: return rot(kron(PX, PX), p[0]);
    case GateType::RYY: return rot(kron(PY, PY), p[0]);
    case GateType::RZZ: return rot(kron(PZ, PZ), p[0]);
    // The one rotation here with two different factors: Z belongs to the first listed target and X
    // to the second, so swapping the targets gives another operator.
    case GateType::RZX: return rot(kron(PZ, PX), p[0]);
    case GateType::SWAP: {
      MatrixXcd m = MatrixXcd::Zero(4, 4);
      m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1;
      return m;
    }
    case GateType::ISWAP: {
      MatrixXcd m = MatrixXcd::Zero(4, 4);
      m(0, 0) = m(3, 3) = 1;
      m(1, 2) = m(2, 1) = iu;
      return m;
    }
    case GateType::SQISWAP: {
      MatrixXcd m = MatrixXcd::Zero(4, 4);
      m(0, 0) = m(3, 3) = 1;
      // The middle block squares to that of ISWAP: the diagonal is r*r + (i r)*(i r) = 0 and the
      // off-diagonal is 2 i r*r = i.
      m(1, 1) = m(2, 2) = r;
      m(1, 2) = m(2, 1) = iu * r;
      return m;
    }
    case GateType::TOFFOLI: return controlled(controlled(PX));
    // A kind added to the matrix test without a case here stops that test with an exception
    // instead of being compared with a wrong matrix.
    default: throw std::logic_error("no reference");
  }
}

// Full matrix over sorted(controls + targets), smallest qubit = bit 0. `msb_first` tells
// how the target matrix reads its listed targets.
MatrixXcd embed(const MatrixXcd& u, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                bool msb_first) {
  // Only the qubits in use get a bit, numbered by rank and not by qubit number. Targets {1, 4}
  // with control {3} give the sorted list {1, 3, 4}, an 8x8 matrix, and bit 2 for qubit 4. The
  // lists must not overlap, or a qubit would take two places.
  std::vector<size_t> all(controls);
  all.insert(all.end(), targets.begin(), targets.end());
  std::sort(all.begin(), all.end());
  auto bit_of = [&](size_t q) { return size_t(std::find(all.begin(), all.end(), q) - all.begin()); };
  const size_t dim = size_t(1) << all.size(), nt = targets.size();
  MatrixXcd out = MatrixXcd::Zero(dim, dim);
  for (size_t col = 0; col < dim; ++col) {
    bool active = true;
    // Every control has to be 1 for the column to be active. With no controls the flag stays true
    // and the target matrix applies everywhere.
    for (size_t c : controls) active = active && ((col >> bit_of(c)) & 1);
    if (!active) {
      // A basis state with some control at 0 is left alone, so its column is that of the identity.
      out(col, col) = 1;
      continue;
    }
    // Maps the k-th listed target to its bit in the index of `u`. With two targets and msb_first,
    // target 0 reads bit 1 and target 1 reads bit 0; otherwise target k reads bit k.
    auto local_bit = [&](size_t k) { return msb_first ? nt - 1 - k : k; };
    // `lc` gathers the target bits of the column into a column index of `u`, while `rest` keeps
    // the other bits. For targets {1, 4}, no controls and msb_first, column 1 has only qubit 1
    // set, so lc is 2 and rest is 0.
    size_t lc = 0, rest = col;
    for (size_t k = 0; k < nt; ++k) {
      lc |= ((col >> bit_of(targets[k])) & 1) << local_bit(k);
      rest &= ~(size_t(1) << bit_of(targets[k]));
    }
    // Runs over the outputs of the target qubits and scatters each one back onto `rest`. The
    // controls therefore keep their value, and different `lr` reach different rows, so no entry is
    // added to twice.
    for (size_t lr = 0; lr < (size_t(1) << nt); ++lr) {
      size_t row = rest;
      for (size_t k = 0; k < nt; ++k) row |= ((lr >> local_bit(k)) & 1) << bit_of(targets[k]);
      out(row, col) += u(lr, lc);
    }
  }
  return out;
}

MatrixXcd random_unitary(int dim, unsigned seed) {
  // A fixed seed makes the matrix the same on each run, so a failure can be reproduced.
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  MatrixXcd a(dim, dim);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) a(i, j) = cd(nd(gen), nd(gen));
  // The Q factor of a square matrix is unitary, whatever random entries went in. It is turned into
  // a dense matrix on return, while `qr` still exists.
  Eigen::HouseholderQR<MatrixXcd> qr(a);
  return qr.householderQ();
}

}  // namespace

// ------------------------------------------------------------- name tables
TEST(GateNames, TablesAgreeAndHaveFixedSizes) {
  // The one entry more on the name side is a second spelling. The loop below shows that the 43
  // names each lead back to their own type, and "RPhi" also leads to RPHI, whose listed name is
  // "RPHI". Adding a gate kind means raising both counts.
  EXPECT_EQ(gate_type_to_name.size(), 43u);
  EXPECT_EQ(gate_name_to_type.size(), 44u);
  for (const auto& [type, name] : gate_type_to_name) EXPECT_EQ(gate_name_to_type.at(name), type) << name;
  EXPECT_EQ(gate_type_to_name.at(GateType::MEASURE), "Measure");
  EXPECT_EQ(gate_type_to_name.at(GateType::RPHI), "RPHI");
  EXPECT_EQ(gate_name_to_type.at("RPhi"), GateType::RPHI);
  // Lookup is case-sensitive: "RX" in lower case is no entry.
  EXPECT_EQ(gate_name_to_type.count("rx"), 0u);
  // Numbers that no table entry uses. For at() only the exception type is checked, since the
  // standard does not fix its text; gate_name_of must give exactly the text below, two spaces
  // included.
  for (int k : {14, 40, 47, 54}) {
    EXPECT_THROW(gate_type_to_name.at(GateType(k)), std::out_of_range);
    try {
      gate_name_of(GateType(k));
      ADD_FAILURE();
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
  }
}

TEST(ErrorReport, FileNameAndReportLine) {
  EXPECT_EQ(get_file_name("/a/b/QGate.cpp"), "QGate.cpp");
  EXPECT_EQ(get_file_name("a\\b\\c.cpp"), "c.cpp");
  EXPECT_EQ(get_file_name("plain"), "plain");
  EXPECT_EQ(get_file_name("x/y\\z"), "y\\z");  // '/' wins over a later backslash
  // Capture has to start before the call that prints. Reading the captured text also ends the
  // capture, so each start needs its own read before the next one.
  testing::internal::CaptureStderr();
  EXPECT_THROW(report_error_and_throw("/src/Foo.cpp", 12, "bar", "went wrong"), std::runtime_error);
  // The directory is dropped, and file, number, function and message are joined by single spaces.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Foo.cpp 12 bar went wrong\n");
}

// --------------------------------------------------------------- the value
TEST(QGateValue, ConstructionAndAccessors) {
  QGate h(GateType::H, {3}, {});
  EXPECT_EQ(h.name(), "H");
  EXPECT_EQ(h.target_qubits(), std::vector<size_t>{3});
  EXPECT_TRUE(h.control_qubits().empty());
  EXPECT_EQ(h.qubits_num(), 1u);
  EXPECT_FALSE(h.is_dagger());
  QGate g(GateType::X, {2}, {5, 1}, {});
  // Controls come first, in the order given, followed by the targets; nothing is sorted.
  EXPECT_EQ(g.qubits(), (std::vector<size_t>{5, 1, 2}));
  EXPECT_EQ(h.dagger().dagger(), h);
  // An unknown kind fails at its name lookup with out_of_range, unlike the bad arguments in the
  // next test, which give invalid_argument.
  EXPECT_THROW(QGate(GateType(14), {0}, {}), std::out_of_range);
}

// Built directly, a gate obeys the factories' counts, ranges and qubit rules.
TEST(QGateValue, DirectConstructionIsChecked) {
  const double nan = std::nan("");
  struct Case {
    GateType type;
    std::vector<size_t> targets, controls;
    std::vector<double> params;
  };
  // Each row breaks a single rule, so a refusal points to that rule. The row index is printed on
  // failure because several rows share a kind.
  const std::vector<Case> refused = {
      {GateType::CNOT, {2}, {}, {}},            // two targets needed
      {GateType::H, {0, 1}, {}, {}},            // one target
      {GateType::TOFFOLI, {0, 1}, {}, {}},      // three targets
      {GateType::RX, {0}, {}, {}},              // one parameter
      {GateType::U3, {0}, {}, {0.1}},           // three parameters
      {GateType::H, {0}, {}, {0.5}},            // none
      {GateType::RX, {0}, {}, {nan}},           // finite
      {GateType::IDLE, {0}, {}, {1e300}},       // stored as a 64-bit count
      {GateType::IDLE, {0}, {}, {-1}},
      {GateType::CZ, {3, 3}, {}, {}},           // repeated target
      {GateType::X, {1}, {0, 0}, {}},           // repeated control
      {GateType::X, {1}, {1}, {}},              // control on the target
      {GateType::BARRIER, {}, {}, {}},          // no qubit at all
      {GateType::ORACLE, {0}, {}, {}},          // only from a matrix
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    const Case& c = refused[i];
    EXPECT_THROW(QGate(c.type, c.targets, c.controls, c.params), std::invalid_argument) << i;
  }
  EXPECT_NO_THROW(QGate(GateType::BARRIER, {0, 1, 2}, {}));
  EXPECT_NO_THROW(QGate(GateType::GATE_UNDEFINED, {}, {}));  // the placeholder filled in later
  EXPECT_EQ(QGate(GateType::IDLE, {0}, {}, {7.0}).parameters(), std::vector<double>{7.0});
}

TEST(QGateValue, ControlOperations) {
  QGate g = RX(0, 0.1).control(std::vector<size_t>{4});
  // Adding a control the gate already holds is no error and changes nothing, whereas naming it
  // twice in one list, as below, is refused.
  EXPECT_EQ(g.add_control(4), g);
  // A qubit appears once among targets and controls.
  EXPECT_THROW(g.control(std::vector<size_t>{4, 4}), std::invalid_argument);
  EXPECT_THROW(g.control(std::vector<size_t>{0}), std::invalid_argument);
  EXPECT_THROW(g.add_control(0), std::invalid_argument);
  QGate copy = g;
  // Qubit 5 would be a valid control and 0 is the target. The comparison that follows shows that
  // the whole list is checked before anything is added: 5 must not remain on the gate.
  EXPECT_THROW(copy.add_control_in_place(std::vector<size_t>{5, 0}), std::invalid_argument);
  EXPECT_EQ(copy, g);

  QGate barrier(GateType::BARRIER, {0, 1}, {});
  try {
    barrier.add_control(0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Gate BARRIER not support control.");
  }
  EXPECT_THROW(barrier.control(std::vector<size_t>{2}), std::runtime_error);
  // Every control call refuses the kinds that are no gate, and leaves the gate as it was.
  for (QGate g : {barrier, QGate(GateType::MEASURE, {0}, {0.0}), ECHO(0), IDLE(0, 2)}) {
    // The loop variable is a copy of the list element, so the in-place calls can run on it;
    // `before` is what it must still equal after all the refusals.
    const QGate before = g;
    EXPECT_THROW(g.add_control_in_place(2), std::runtime_error) << g.name();
    EXPECT_THROW(g.add_control_in_place(std::vector<size_t>{2}), std::runtime_error) << g.name();
    EXPECT_THROW(g.control(size_t(2)), std::runtime_error) << g.name();
    EXPECT_THROW(QGate(g.gate_type(), g.target_qubits(), {2}, g.parameters()), std::runtime_error) << g.name();
    EXPECT_EQ(g, before) << g.name();
  }

  // control() replaces the controls held so far, so 7 is gone after the second call. add_control()
  // extends the list instead.
  EXPECT_EQ(H(0).control(std::vector<size_t>{7}).control(size_t(2)).control_qubits(), std::vector<size_t>{2});
  // A qubit listed twice is refused as control(list) refuses it; one held already stays once.
  QGate x = X(0).control(size_t(3));
  EXPECT_THROW(x.add_control_in_place(std::vector<size_t>{1, 2, 1}), std::invalid_argument);
  EXPECT_EQ(x.control_qubits(), (std::vector<size_t>{3}));
  x.add_control_in_place(std::vector<size_t>{3, 1});
  EXPECT_EQ(x.control_qubits(), (std::vector<size_t>{3, 1}));
}

// Every control call, on a gate or a circuit, value or in-place form, one qubit or a
// list: the same fault gives the same exception and message, and changes nothing.
TEST(ControlCalls, SameFaultSameMessage) {
  using V = std::vector<size_t>;
  // A gate X on 0 and a circuit over 0 and 1, each given `controls` by one call form.
  const std::vector<std::pair<const char*, std::function<void(const V&)>>> forms = {
      {"QGate::control", [](const V& c) { X(0).control(c); }},
      {"QGate::control_in_place", [](const V& c) { X(0).control_in_place(c); }},
      {"QGate::add_control", [](const V& c) { X(0).add_control(c); }},
      {"QGate::add_control_in_place", [](const V& c) { X(0).add_control_in_place(c); }},
      {"QGate::control one qubit", [](const V& c) { X(0).control(c.at(0)); }},
      {"QGate::add_control one qubit", [](const V& c) { X(0).add_control(c.at(0)); }},
      {"QGate::add_control_in_place one qubit", [](const V& c) { X(0).add_control_in_place(c.at(0)); }},
      {"QCircuit::control", [](const V& c) { QCircuit().append_gate(CNOT(0, 1)).control(c); }},
      {"QCircuit::control_in_place", [](const V& c) { QCircuit().append_gate(CNOT(0, 1)).control_in_place(c); }},
      {"QCircuit::add_control_in_place",
       [](const V& c) { QCircuit().append_gate(CNOT(0, 1)).add_control_in_place(c); }},
  };
  // (controls, message); the one-qubit forms read the first control only.
  const std::vector<std::pair<V, std::string>> faults = {
      {{0}, "qubit 0 is both a target and a control"},
      {{3, 0}, "qubit 0 is both a target and a control"},
      {{2, 2}, "controls: qubit 2 appears more than once"},
  };
  // Each form runs against each fault, and the message is compared as text, so a form with its own
  // wording fails even if the exception type is right.
  for (const auto& [form, call] : forms)
    for (const auto& [controls, message] : faults) {
      // The form's label decides this, so a new one-qubit form must have "one qubit" in its label.
      // Such a form would read only 3 from {3, 0}, or only 2 from {2, 2}, find a valid control and
      // throw nothing.
      const bool one = std::string(form).find("one qubit") != std::string::npos;
      if (one && controls.size() > 1) continue;
      try {
        call(controls);
        ADD_FAILURE() << form;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), message) << form;
      }
    }
  // Both argument forms of a call give one result.
  EXPECT_EQ(X(0).control(size_t(2)), X(0).control(V{2}));
  EXPECT_EQ(X(0).add_control(size_t(2)), X(0).add_control(V{2}));
  // control() sets {3}; add_control() then skips the 3 it already holds and appends 2.
  EXPECT_EQ(X(0).control(V{3}).add_control(V{3, 2}).control_qubits(), (V{3, 2}));
}

// A measurement has no adjoint: every dagger call refuses a Measure gate, alone or in a
// circuit at any depth, as the control calls refuse it, and changes nothing.
TEST(DaggerCalls, RefuseAMeasureGate) {
  const QGate measure(GateType::MEASURE, {0}, {3.0});
  QCircuit inner;
  inner.append_gate(H(1)).append_gate(measure);
  // The measurement sits one level down, inside the second operation of `outer`, so the circuit
  // calls have to search nested circuits to find it.
  QCircuit outer;
  outer.append_gate(X(2)).append_circuit(inner);
  // The in-place calls work on a temporary copy, because `measure` is const and `outer` is needed
  // unchanged for the check at the end.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"QGate::dagger", [&] { measure.dagger(); }},
      {"QGate::dagger_in_place", [&] { QGate(measure).dagger_in_place(); }},
      {"QGate::set_dagger", [&] { QGate(measure).set_dagger(true); }},
      {"QCircuit::dagger", [&] { inner.dagger(); }},
      {"QCircuit::dagger_in_place nested", [&] { QCircuit(outer).dagger_in_place(); }},
      {"QCircuit::set_dagger", [&] { QCircuit(outer).set_dagger(true); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Gate Measure not support dagger.") << name;
    }
  }
  QCircuit kept(outer);
  // The X gate comes before the nested circuit that holds the measurement. Both operations must
  // still be there with no dagger marks, so the refusal has to come before any change is made.
  EXPECT_THROW(kept.dagger_in_place(), std::runtime_error);
  EXPECT_EQ(kept.operations().size(), 2u);
  EXPECT_TRUE(kept.dagger_marks().empty());
  // Clearing the flag asks for no adjoint, so it is accepted even on a measurement.
  EXPECT_FALSE(QGate(measure).set_dagger(false).is_dagger());
}

TEST(QGateValue, OracleSizeChecked) {
  EXPECT_NO_THROW(QOracle({0, 1}, MatrixXcd::Identity(4, 4)));
  testing::internal::CaptureStderr();
  try {
    // Three targets need an 8x8 matrix, so a 4x4 one is refused.
    QOracle({0, 1, 2}, MatrixXcd::Identity(4, 4));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Oracle gate arg error.");
  }
  // The whole report is compared, number included, so a change to the number the library passes
  // has to be made here too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QGate 44 QGate Oracle gate arg error.\n");
  testing::internal::CaptureStderr();
  // One target fits the two rows but not the four columns: checking the row count alone would let
  // this through.
  EXPECT_THROW(QOracle({0}, MatrixXcd::Identity(2, 4)), std::runtime_error);
  // The text is not compared here, but the call is still needed: googletest allows one stderr
  // capture at a time, and the next test starts its own.
  testing::internal::GetCapturedStderr();
}

// --------------------------------------------------------- guarded building
TEST(GateBuilder, RefusesOverlapAndNamelessKinds) {
  testing::internal::CaptureStderr();
  try {
    // The builder reports the overlap as runtime_error, while the QGate constructor gives
    // invalid_argument for the same fault.
    QGateImplementation::getInstance().implement(GateType::CNOT, {1, 2}, {2}, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "You have set same control and target qubit 2");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QGate 264 implement You have set same control and target qubit 2\n");
  testing::internal::CaptureStderr();
  try {
    QGateImplementation::getInstance().implement(GateType(14), {0}, {}, {});
    // out_of_range is a logic_error and not a runtime_error, so the two handlers cannot stand in
    // for each other, and the conversion inside implement() is really tested.
    ADD_FAILURE();
  } catch (const std::out_of_range&) {
    ADD_FAILURE() << "must arrive as runtime_error";
  } catch (const std::runtime_error&) {
  }
  testing::internal::GetCapturedStderr();
}

struct NamedCase {
  std::string name;
  std::vector<size_t> qubits;
  std::vector<double> params;
  GateType type;
  std::vector<size_t> targets, controls;
  std::vector<double> expect_params;
};

TEST(GateBuilder, CreateGateSpecialRows) {
  // What a name turns into: TOFFOLI becomes an X with its first two qubits as controls, CRZ
  // becomes an RZ controlled by its first qubit, and IDLE cuts 7.9 down to 7. CNOT and CU keep
  // both qubits as targets and have an empty control list.
  const std::vector<NamedCase> cases = {
      {"TOFFOLI", {0, 1, 2}, {}, GateType::X, {2}, {0, 1}, {}},
      {"CRZ", {3, 1}, {0.5}, GateType::RZ, {1}, {3}, {0.5}},
      {"IDLE", {2}, {7.9}, GateType::IDLE, {2}, {}, {7.0}},
      {"CNOT", {1, 0}, {}, GateType::CNOT, {1, 0}, {}, {}},
      {"CU", {0, 1}, {1, 2, 3, 4}, GateType::CU, {0, 1}, {}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    QGate g = create_gate(c.name, c.qubits, c.params);
    EXPECT_EQ(g.gate_type(), c.type) << c.name;
    // The gate's name follows its kind and not the name asked for, so the TOFFOLI row must report
    // the name of X.
    EXPECT_EQ(g.name(), gate_type_to_name.at(c.type)) << c.name;
    EXPECT_EQ(g.target_qubits(), c.targets) << c.name;
    EXPECT_EQ(g.control_qubits(), c.controls) << c.name;
    EXPECT_EQ(g.parameters(), c.expect_params) << c.name;
  }
}

TEST(GateBuilder, CreateGateRefusesOtherCounts) {
  // One capture spans all the calls, which keeps their error reports out of the test output; the
  // text itself is not checked.
  testing::internal::CaptureStderr();
  EXPECT_THROW(create_gate("U3", {0}, {0.1, 0.2}), std::runtime_error);
  EXPECT_THROW(create_gate("CNOT", {0}, {}), std::runtime_error);
  // A surplus qubit or parameter would vanish from the gate.
  EXPECT_THROW(create_gate("RX", {0}, {0.1, 0.2}), std::runtime_error);
  EXPECT_THROW(create_gate("RX", {0, 1}, {0.1}), std::runtime_error);
  EXPECT_THROW(create_gate("CU", {0, 1}, {1, 2, 3, 4, 5}), std::runtime_error);
  EXPECT_THROW(create_gate("unknown", {}, {}), std::runtime_error);
  // An unknown name is refused, not turned into a silent identity gate.
  for (const char* name : {"rx", "CR", ""}) EXPECT_THROW(create_gate(name, {4, 5}, {1.0}), ArgumentError) << name;
  EXPECT_THROW(create_gate("IDLE", {0}, {-1.0}), std::runtime_error);
  testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------- matrices
struct MatrixCase {
  GateType type;
  std::vector<size_t> targets;
  std::vector<double> params;
};

TEST(GateMatrix, EveryKindAgainstReference) {
  // Target qubits have gaps and are listed in both rising and falling order, so mistakes in
  // ordering or in mapping qubits to bits show up. Where the two targets play different roles, as
  // in CNOT, CU and RZX, both orders appear.
  const std::vector<MatrixCase> kinds = {
      {GateType::P0, {1}, {}},      {GateType::P1, {1}, {}},        {GateType::I, {1}, {}},
      {GateType::X, {1}, {}},       {GateType::Y, {1}, {}},         {GateType::Z, {1}, {}},
      {GateType::X1, {1}, {}},      {GateType::Y1, {1}, {}},        {GateType::Z1, {1}, {}},
      {GateType::H, {1}, {}},       {GateType::T, {1}, {}},         {GateType::S, {1}, {}},
      {GateType::P, {1}, {0.7}},    {GateType::RX, {1}, {0.7}},     {GateType::RY, {1}, {-1.3}},
      {GateType::RZ, {1}, {2.1}},   {GateType::RPHI, {1}, {0.4, 1.1}}, {GateType::U1, {1}, {0.3}},
      {GateType::U2, {1}, {0.2, -0.9}}, {GateType::U3, {1}, {0.5, 1.2, -0.7}},
      {GateType::U4, {1}, {0.3, 0.5, 1.2, -0.7}},
      {GateType::P00, {1, 4}, {}},  {GateType::P11, {4, 1}, {}},    {GateType::CNOT, {1, 4}, {}},
      {GateType::CNOT, {4, 1}, {}}, {GateType::CZ, {4, 1}, {}},     {GateType::CU, {1, 4}, {0.3, 0.5, 1.2, -0.7}},
      {GateType::CU, {4, 1}, {0.3, 0.5, 1.2, -0.7}}, {GateType::CP, {4, 1}, {0.9}},
      {GateType::MS, {1, 4}, {}},   {GateType::RYY, {4, 1}, {0.8}}, {GateType::RXX, {1, 4}, {0.8}},
      {GateType::RZZ, {4, 1}, {0.8}}, {GateType::RZX, {1, 4}, {0.8}}, {GateType::RZX, {4, 1}, {0.8}},
      {GateType::ISWAP, {4, 1}, {}}, {GateType::SQISWAP, {1, 4}, {}}, {GateType::SWAP, {4, 1}, {}},
      {GateType::TOFFOLI, {1, 4, 2}, {}}, {GateType::TOFFOLI, {4, 2, 1}, {}},
  };
  // No control, one lying between targets 1 and 4, and two given out of order that lie outside
  // them. These qubits must stay apart from the targets above, since the constructor refuses an
  // overlap.
  const std::vector<std::vector<size_t>> control_sets = {{}, {3}, {5, 0}};
  for (const auto& k : kinds) {
    const MatrixXcd target = reference_target_matrix(k.type, k.params);
    for (const auto& controls : control_sets) {
      for (bool dagger : {false, true}) {
        QGate g(k.type, k.targets, controls, k.params);
        g.set_dagger(dagger);
        MatrixXcd expect = embed(target, k.targets, controls, true);
        // Taking the adjoint after embedding is the same as embedding the adjoint, because the
        // identity columns for inactive controls do not change.
        if (dagger) expect.adjointInPlace();
        const MatrixXcd got = g.matrix(true);
        EXPECT_EQ(g.matrix(), got) << "matrix() is the gate's own operator";
        // The size check is an ASSERT because subtracting matrices of different sizes in the next
        // step is not valid in Eigen.
        ASSERT_EQ(got.rows(), expect.rows()) << g.name();
        EXPECT_LT((got - expect).cwiseAbs().maxCoeff(), 1e-12)
            << g.name() << " controls " << controls.size() << " dagger " << dagger;
      }
    }
  }
}

TEST(GateMatrix, OracleBitsFollowTheListedTargets) {
  // Bit k of an oracle's matrix belongs to its k-th listed target, whatever their order.
  for (const std::vector<size_t>& targets : std::vector<std::vector<size_t>>{{3, 1}, {1, 3}, {2, 0, 1}, {5, 1, 3}}) {
    // A random unitary has no symmetry between its qubits, so reading the targets in the wrong
    // order changes the result; a symmetric matrix such as SWAP would hide it.
    const MatrixXcd m = random_unitary(1 << targets.size(), 7);
    for (const std::vector<size_t>& controls : std::vector<std::vector<size_t>>{{}, {4}}) {
      QGate g = QOracle(targets, m).control(controls);
      // Oracles read their targets the other way round from the named gates: the first listed
      // target is the least significant bit, hence msb_first is false.
      MatrixXcd expect = embed(m, targets, controls, false);
      EXPECT_LT((g.matrix(true) - expect).cwiseAbs().maxCoeff(), 1e-12);
      EXPECT_EQ(g.matrix(false), m);
    }
  }
}

TEST(GateMatrix, BareMatrixAndFixedFacts) {
  using namespace GateUnitaryMatrix;
  EXPECT_EQ(CNOT(0, 1).matrix(false), MatrixXcd(GateUnitaryMatrix::CNOT()));
  // The bare matrix does not depend on which qubits are listed, and CNOT is its own adjoint, so
  // this equals the result for CNOT(0, 1).
  EXPECT_EQ(CNOT(1, 0).dagger().matrix(false), MatrixXcd(GateUnitaryMatrix::CNOT()));
  EXPECT_EQ(get_unitary_matrix(GateType::CNOT, {}), MatrixXcd(GateUnitaryMatrix::CNOT()));
  // With only the third angle set, U4 is ry(pi). Its diagonal is cos(pi/2), which rounds to about
  // 6e-17 and not zero, so this is compared with a tolerance.
  EXPECT_LT((get_unitary_matrix(GateType::U4, {0, 0, M_PI, 0}) - mat2(0, -1, 1, 0)).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_LT((MatrixXcd(GateUnitaryMatrix::X1()) - MatrixXcd(GateUnitaryMatrix::RX(M_PI / 2))).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_LT((MatrixXcd(GateUnitaryMatrix::Z1()) - MatrixXcd(GateUnitaryMatrix::RZ(M_PI / 2))).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_LT((Tarvex3::S(0).dagger().matrix(true) - mat2(1, 0, 0, -iu)).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_EQ(GateUnitaryMatrixUtils::get_multi_controlled_unitary(MatrixXcd(GateUnitaryMatrix::H()), {}, {4}),
            MatrixXcd(GateUnitaryMatrix::H()));
  // Digits at 1 stay fixed and each 0 takes both values, in rising order: "101" has one free digit
  // and gives two strings, "010" has two and gives four.
  EXPECT_EQ(GateUnitaryMatrixUtils::generateBinarySeries("101"), (std::vector<std::string>{"101", "111"}));
  EXPECT_EQ(GateUnitaryMatrixUtils::generateBinarySeries("010"),
            (std::vector<std::string>{"010", "011", "110", "111"}));
  const auto& perm = SingletonPermutation::get_instance();
  // Indices 1 (binary 01) and 2 (binary 10) trade places; 00 and 11 stay where they are.
  EXPECT_EQ(perm.two_qubit_swap(), (std::array<int, 4>{0, 2, 1, 3}));
}

TEST(GateMatrix, FailuresAndReportLines) {
  struct Case {
    std::function<void()> call;
    std::string message, line;
  };
  // Both the exception text and the printed report are pinned. Kind 14 has no name at all, while
  // ORACLE has one but no matrix that follows from its kind alone. BARRIER and ECHO are tried
  // through the expanded and the bare path, which report from different functions.
  const std::vector<Case> cases = {
      {[] { GateUnitaryMatrix::get_unitary_matrix(GateType(14), {}); }, "invalid gate type : 14",
       "GateUnitaryMatrix 491 get_unitary_matrix invalid gate type : 14\n"},
      {[] { GateUnitaryMatrix::get_unitary_matrix(GateType::ORACLE, {}); }, "invalid gate type : 38",
       "GateUnitaryMatrix 491 get_unitary_matrix invalid gate type : 38\n"},
      {[] { QGate(GateType::BARRIER, {0}, {}).matrix(true); }, "QGate::matrix(): BARRIER (kind 55) has no matrix",
       "QGate 267 matrix_expanded QGate::matrix(): BARRIER (kind 55) has no matrix\n"},
      {[] { QGate(GateType::ECHO, {0}, {}).matrix(false); }, "QGate::matrix(): ECHO (kind 57) has no matrix",
       "QGate 193 matrix_not_expanded QGate::matrix(): ECHO (kind 57) has no matrix\n"},
      {[] { GateUnitaryMatrixUtils::get_multi_controlled_unitary(MatrixXcd::Identity(2, 4), {1}, {0}); },
       "matrix U not square", "GateUnitaryMatrixUtils 71 get_multi_controlled_unitary matrix U not square\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Runs whether or not the call threw, so the capture is closed before the next case opens one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  // A parameter list shorter than the kind reads is refused rather than read past.
  testing::internal::CaptureStderr();
  EXPECT_THROW(GateUnitaryMatrix::get_unitary_matrix(GateType::U3, {0.1}), std::runtime_error);
  testing::internal::GetCapturedStderr();
}

// ------------------------------------------------------------------- power
TEST(GatePower, RotationsScaleTheirAngle) {
  struct Case {
    QGate gate;
    double p;
    QGate expect;
  };
  // Besides the rotations, H squared is the identity and the square root of S is T, since half of
  // the phase pi/2 is pi/4.
  const std::vector<Case> cases = {
      {RX(0, 0.3), 2, RX(0, 0.6)}, {RZ(0, 1.0), 0.5, RZ(0, 0.5)}, {RY(0, 0.7), 1, RY(0, 0.7)},
      {H(2), 2, I(2)},             {Tarvex3::S(1), 0.5, Tarvex3::T(1)},
  };
  for (const auto& c : cases) {
    QGate pw = c.gate.power(c.p);
    // The result is a U4 even for exponent 1, as in the RY row. U4 also carries an overall phase,
    // so the matrices can be compared entry by entry with no allowance for phase.
    EXPECT_EQ(pw.gate_type(), GateType::U4);
    EXPECT_EQ(pw.parameters().size(), 4u);
    EXPECT_LT((pw.matrix(true) - c.expect.matrix(true)).cwiseAbs().maxCoeff(), 1e-12) << c.gate.name();
  }
}

TEST(GatePower, PowerOfTheGatesOwnOperatorWithItsControls) {
  // power(p).matrix() is matrix() to the power p, principal branch: the dagger goes in and
  // the controls stay on the result.
  struct Case {
    QGate gate;
    double p;
    MatrixXcd expect;
  };
  // The expected values treat the dagger as part of the base: S dagger squared has (-i)^2 = -1,
  // which is Z, and RX(0.4) under a dagger is a turn by -0.4, whose square root turns by -0.2.
  const std::vector<Case> cases = {
      {Tarvex3::S(1).dagger(), 2, PZ},
      {Tarvex3::S(1).dagger(), 0.5, phase(-M_PI / 4)},
      {RX(1, 0.4).add_control(0), 2, embed(rx(0.8), {1}, {0}, true)},
      {RX(2, 0.4).control(std::vector<size_t>{3, 0}).dagger(), 0.5, embed(rx(-0.2), {2}, {3, 0}, true)},
  };
  for (const auto& c : cases) {
    const QGate pw = c.gate.power(c.p);
    EXPECT_EQ(pw.gate_type(), GateType::U4);
    // The dagger is already worked into the four parameters; leaving the flag set as well would
    // apply it twice.
    EXPECT_FALSE(pw.is_dagger());
    EXPECT_EQ(pw.control_qubits(), c.gate.control_qubits());
    EXPECT_LT((pw.matrix() - c.expect).cwiseAbs().maxCoeff(), 1e-12) << c.gate.name() << " " << c.p;
  }
  // Two or more targets: no one-target gate is the power, so only exponent 1 is taken.
  EXPECT_EQ(CNOT(0, 1).power(1), CNOT(0, 1));
  for (const QGate& g : {CNOT(0, 1), SWAP(0, 1), RXX(2, 0, 0.3)}) EXPECT_THROW(g.power(0.5), std::invalid_argument);
}

TEST(GatePower, CoincidingEigenvaluesAndTheNegativeAxis) {
  // Operators at +-I have one eigenvalue twice, and -1 lies on the branch cut: its angle
  // is +pi whatever the sign of a zero or rounding-sized imaginary part, so the square
  // root of -1 is +i and Z and its dagger have the same root S.
  struct Case {
    const char* what;
    QGate gate;
    double p;
    MatrixXcd expect;
  };
  const MatrixXcd iI = iu * I2;
  const std::vector<Case> cases = {
      {"RX(2pi)^1", RX(0, 2 * M_PI), 1, -I2},
      {"RX(2pi)^0.5", RX(0, 2 * M_PI), 0.5, iI},
      {"RY(2pi)^-0.5", RY(0, 2 * M_PI), -0.5, -iI},
      {"RPHI(2pi, 0.3)^1", RPHI(0, 2 * M_PI, 0.3), 1, -I2},
      {"RX(2pi) dagger ^0.5", RX(0, 2 * M_PI).dagger(), 0.5, iI},
      {"(X^2)^0.5", X(0).power(2), 0.5, I2},
      {"((S^4)^0.25)^3", Tarvex3::S(0).power(4).power(0.25), 3, I2},
      {"Z^0.5", Z(0), 0.5, phase(M_PI / 2)},
      {"Z dagger ^0.5", Z(0).dagger(), 0.5, phase(M_PI / 2)},
      {"(S dagger ^2)^0.5", Tarvex3::S(0).dagger().power(2), 0.5, phase(M_PI / 2)},
      {"CRX(1, 0, 2pi)^0.5", CRX(1, 0, 2 * M_PI), 0.5, embed(iI, {0}, {1}, true)},
      {"controlled Z dagger ^0.5", Z(2).control(std::vector<size_t>{0}).dagger(), 0.5,
       embed(phase(M_PI / 2), {2}, {0}, true)},
  };
  for (const auto& c : cases) {
    const QGate pw = c.gate.power(c.p);
    EXPECT_EQ(pw.control_qubits(), c.gate.control_qubits()) << c.what;
    EXPECT_LT((pw.matrix() - c.expect).cwiseAbs().maxCoeff(), 1e-12) << c.what;
  }
}

TEST(GatePower, ProjectorsHaveOnlyTheFirstPower) {
  for (GateType kind : {GateType::P0, GateType::P1}) {
    // Tried both bare and with a control, since the controls must not get round the refusal.
    for (const QGate& g : {QGate(kind, {0}, {}, {}), QGate(kind, {1}, {0}, {})}) {
      EXPECT_EQ(g.power(1), g);
      // Exponent 2 is refused too, although a projector squared is itself: the rule depends on the
      // kind and on the exponent being 1, not on whether the power exists.
      for (double p : {2.0, 0.5, 0.0, -1.0}) {
        try {
          g.power(p);
          ADD_FAILURE() << g.name() << " ^ " << p;
        } catch (const std::invalid_argument& e) {
          EXPECT_EQ(std::string(e.what()),
                    "power: " + g.name() + " is not unitary; only a unitary gate can be raised to a power other than 1");
        }
      }
    }
  }
}
