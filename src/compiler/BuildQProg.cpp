// The program-node collector and its registry of gate functions.
#include "compiler/BuildQProg.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumCircuit/QuantumRegister.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"

namespace TarvexCompiler {

using namespace Tarvex3;

namespace {

// The gate builder's own message follows as a sentence of its own.
const char* const kWrapPrefix = "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate: ";

// The counts a composite entry tests before its first step.
void need(const std::vector<size_t>& qubits, size_t n_qubits, const std::vector<double>& params = {},
          size_t n_params = 0) {
  // Both tests are lower bounds, so longer lists pass and the extra values go unused. Entries run
  // this before indexing q or p with operator[], which does no range check of its own.
  if (qubits.size() < n_qubits || params.size() < n_params) throw std::out_of_range("vector");
}

}  // namespace

const std::vector<std::string>& supported_gate_names() {
  // Spellings are matched exactly, so each accepted case variant has its own item. Being listed
  // does not register a gate function: BARRIER passes is_supported, but add_qgate finds no entry
  // for it, since barriers go through the add_barrier methods.
  static const std::vector<std::string> names{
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
  return names;
}

namespace {
// Process-wide defaults. A collector copies them once in its constructor, so a later
// set_reader_limits affects collectors built afterwards and not those already reading.
std::atomic<size_t> g_max_register{ReaderLimits{}.max_register};
std::atomic<size_t> g_max_work{ReaderLimits{}.max_work};

// What a node read costs until the program is assembled: the node, its slot in the
// program and the growth slack of both vectors.
constexpr size_t kReadNodeBytes = 1024;
}  // namespace

ReaderLimits reader_limits() { return ReaderLimits{g_max_register.load(), g_max_work.load()}; }

// The two stores are separate atomic operations, so a reader on another thread may see the new
// register limit together with the old work limit.
void set_reader_limits(const ReaderLimits& limits) {
  g_max_register.store(limits.max_register);
  g_max_work.store(limits.max_work);
}

void QProgNodeCollector::charge_work(size_t units, const std::string& what) {
  // The sum saturates at SIZE_MAX instead of wrapping, because a wrapped total would look small
  // and pass the ceiling. With m_work at 90, a ceiling of 100 and 20 units, the total is 110 and
  // the charge is refused.
  const size_t total = units > SIZE_MAX - m_work ? SIZE_MAX : m_work + units;
  if (total > m_limits.max_work)
    TARVEX3_MEMORY_ERROR(what << " expands the text into " << total << " operations, more than the reader's work "
                              << "ceiling of " << m_limits.max_work);
  // The running total is passed, not just the new units, so the estimate covers all work charged
  // to this collector so far.
  require_allocatable(total, kReadNodeBytes, what + ", operations read");
  // Stored last, so a charge refused by an exception above leaves the counter as it was.
  m_work = total;
}

// ------------------------------------------------------------------ construction

QProgNodeCollector::QProgNodeCollector(std::shared_ptr<DebugCallTree> callTree)
    : m_limits(reader_limits()), m_call_tree(std::move(callTree)) {
  const auto& names = supported_gate_names();
  m_supported.insert(names.begin(), names.end());
  // The bottom block. append and get_nodes use m_blocks.back(), which is undefined on an empty
  // vector, so one block has to exist from here on.
  m_blocks.emplace_back();
  prepare_create_gate_fun();
}

QProgNodeCollector::QProgNodeCollector() : QProgNodeCollector(nullptr) {}

QProgNodeCollector::~QProgNodeCollector() = default;

// Nodes go to the innermost open block, which is the program itself when no block has been
// started.
void QProgNodeCollector::append(QProgNode node) { m_blocks.back().push_back(std::move(node)); }

// A barrier over no qubit (BARRIER q with QINIT 0) orders nothing at all, so it is not
// built. Like every gate it holds each qubit once: the gate refuses a qubit listed twice.
void QProgNodeCollector::append_barrier(const std::vector<size_t>& qubits) {
  if (qubits.empty()) return;
  append(QGateImplementation::getInstance().implement(GateType::BARRIER, qubits, {}, {}));
}

void QProgNodeCollector::call(const std::string& name, const std::vector<size_t>& qubits,
                              const std::vector<double>& params) {
  // The name is looked up when a composite runs, not when it is registered, so a composite may use
  // entries registered after it. Each nested step also passes through the repeated-qubit check of
  // its own entry.
  m_gate_funcs.at(name)(qubits, params);
}

// Registering a name again replaces its earlier function. The step functions capture this, which
// ties the registry to the collector that built it.
void QProgNodeCollector::add_entry(const std::string& name, size_t n_qubits, GateFunction steps) {
  // Repeated qubits are refused before anything is appended, whatever path the
  // request took (custom-gate bodies and direct callers bypass the statement checks).
  m_gate_funcs[name] = [n_qubits, name, steps = std::move(steps)](const std::vector<size_t>& qubits,
                                                                   const std::vector<double>& params) {
    // A list that is too short is not reported here; the minimum just keeps the pair loop in
    // range. With n_qubits 3 and two qubits given, the single pair is compared and the steps then
    // deal with the missing one. Qubits beyond n_qubits are not compared.
    const size_t n = std::min(n_qubits, qubits.size());
    for (size_t a = 0; a < n; ++a)
      for (size_t b = a + 1; b < n; ++b)
        if (qubits[a] == qubits[b])
          throw std::invalid_argument(fmt::format("{} acts on qubit {} twice", name, qubits[a]));
    steps(qubits, params);
  };
}

void QProgNodeCollector::add_single(const std::string& name, const std::string& gate, size_t n_qubits) {
  // gate is captured by value because the stored function outlives this call.
  add_entry(name, n_qubits, [this, gate](const std::vector<size_t>& qubits, const std::vector<double>& params) {
    append(create_gate(gate, qubits, params));
  });
}

void QProgNodeCollector::add_alias(const std::string& alias, const std::string& source) {
  // This copies the function as it stands now, so the source must already be registered or at()
  // throws. The copy keeps the name captured by the source: ch on qubit 1 twice reports that CH
  // acts on qubit 1 twice.
  m_gate_funcs[alias] = m_gate_funcs.at(source);
}

void QProgNodeCollector::prepare_create_gate_fun() {
  struct Single {
    std::vector<const char*> names;
    const char* gate;
    size_t qubits;
  };
  const std::vector<Single> singles{
      {{"I", "i", "id", "U0", "u0"}, "I", 1},   {{"H", "h"}, "H", 1},         {{"X", "x"}, "X", 1},
      {{"X1", "x1"}, "X1", 1},                 {{"Y", "y"}, "Y", 1},         {{"Y1", "y1"}, "Y1", 1},
      {{"Z", "z"}, "Z", 1},                    {{"Z1", "z1"}, "Z1", 1},      {{"S", "s"}, "S", 1},
      {{"T", "t"}, "T", 1},                    {{"CNOT", "cnot", "CX", "cx"}, "CNOT", 2},
      {{"CZ", "cz"}, "CZ", 2},                 {{"SWAP", "swap"}, "SWAP", 2}, {{"ISWAP", "iswap"}, "ISWAP", 2},
      {{"P", "p", "phase", "PHASE"}, "P", 1},  {{"RX", "rx"}, "RX", 1},      {{"RY", "ry"}, "RY", 1},
      {{"RZ", "rz"}, "RZ", 1},                 {{"RXX", "rxx"}, "RXX", 2},   {{"RYY", "ryy"}, "RYY", 2},
      {{"RZZ", "rzz"}, "RZZ", 2},              {{"RZX", "rzx"}, "RZX", 2},
      {{"TOFFOLI", "toffoli", "CCX", "ccx"}, "TOFFOLI", 3},
      {{"U1", "u1"}, "U1", 1},                 {{"U2", "u2"}, "U2", 1},      {{"RPHI", "RPhi"}, "RPHI", 1},
      {{"U3", "u3"}, "U3", 1},                 {{"U4", "u4"}, "U4", 1},      {{"CP", "cp"}, "CP", 2},
      {{"CU", "cu"}, "CU", 2}};
  // Each spelling gets its own entry instead of an alias, so an error message shows the spelling
  // that was requested.
  for (const auto& s : singles)
    for (const char* name : s.names) add_single(name, s.gate, s.qubits);
  // Has to follow the loop above, since CU1, CPHASE and CR are aliases that copy the CP entry.
  register_composites();
}

void QProgNodeCollector::register_composites() {
  using Q = const std::vector<size_t>&;
  using Pm = const std::vector<double>&;

  // Direct form: one gate from create_gate.
  add_entry("SDG", 1, [this](Q q, Pm) { append(create_gate("P", q, {-kPi / 2})); });
  add_alias("sdg", "SDG");
  add_alias("Sdg", "SDG");
  add_single("SQISWAP", "SQISWAP", 2);
  add_single("ECHO", "ECHO", 1);
  add_single("IDLE", "IDLE", 1);

  // The product of these three gates is RX(π/2), which equals the square root of X up to a global
  // phase.
  add_entry("SX", 1, [this](Q q, Pm) { call("SDG", q); call("H", q); call("SDG", q); });
  add_alias("sx", "SX");
  // The inverse of the SX steps: S undoes SDG, H undoes itself, and the sequence reads the same in
  // both directions.
  add_entry("SXDG", 1, [this](Q q, Pm) { call("S", q); call("H", q); call("S", q); });
  add_alias("SXdg", "SXDG");
  add_alias("sxdg", "SXDG");
  // The two CNOTs swap control and target, and they do not commute, so their order is part of the
  // gate.
  add_entry("dcx", 2, [this](Q q, Pm) {
    need(q, 2);
    call("CNOT", {q[0], q[1]});
    call("CNOT", {q[1], q[0]});
  });
  add_alias("DCX", "dcx");
  // H on both sides of CP moves the controlled phase into the X basis of q[1]. An angle of π would
  // give a CNOT, and π/2 gives its square root.
  auto hcph = [this](Q q, Pm, double angle) {
    need(q, 2);
    call("H", {q[1]});
    call("CP", q, {angle});
    call("H", {q[1]});
  };
  // hcph is captured by copy because the stored entry outlives the local lambda.
  add_entry("CS", 2, [hcph](Q q, Pm p) { hcph(q, p, kPi / 2); });
  add_alias("cs", "CS");
  add_entry("csdg", 2, [hcph](Q q, Pm p) { hcph(q, p, -kPi / 2); });
  add_alias("CSDG", "csdg");
  add_alias("CSdg", "csdg");
  // H before and after turns the X that TOFFOLI applies to q[2] into Z, because HXH = Z.
  add_entry("CCZ", 3, [this](Q q, Pm) {
    need(q, 3);
    call("H", {q[2]});
    call("TOFFOLI", q);
    call("H", {q[2]});
  });
  add_alias("ccz", "CCZ");
  add_entry("ECR", 2, [this](Q q, Pm) {
    call("RZX", q, {kPi / 4});
    call("X", {q[0]});
    call("RZX", q, {-kPi / 4});
  });
  add_alias("ecr", "ECR");
  add_entry("R", 1, [this](Q q, Pm p) {
    need(q, 0, p, 2);
    // The last two angles are opposites, so their phases cancel when the rotation angle is 0. With
    // p[1] = 0 the call is U3(p[0], -π/2, π/2), which is RX(p[0]); with p[1] = π/2 it is U3(p[0],
    // 0, 0), which is RY(p[0]).
    call("U3", q, {p[0], p[1] - kPi / 2, kPi / 2 - p[1]});
  });
  add_alias("r", "R");

  // XX-YY and XX+YY interactions differ in the signs of beta and of the second RY.
  auto xx_yy = [this](Q q, Pm p, double sign) {
    need(q, 0, p, 2);
    need(q, 2);
    const double theta = p[0], beta = p[1];
    call("RZ", {q[1]}, {-sign * beta});
    call("RZ", {q[0]}, {-kPi / 2});
    call("SX", {q[0]});
    call("RZ", {q[0]}, {kPi / 2});
    call("S", {q[1]});
    call("CNOT", {q[0], q[1]});
    call("RY", {q[0]}, {theta * 0.5});
    // With theta 0.8 the first RY gets 0.4, and this one gets -0.4 for sign 1 and 0.4 for sign -1.
    call("RY", {q[1]}, {-sign * theta * 0.5});
    call("CNOT", {q[0], q[1]});
    call("SDG", {q[1]});
    call("RZ", {q[0]}, {-kPi / 2});
    call("SXDG", {q[0]});
    call("RZ", {q[0]}, {kPi / 2});
    call("RZ", {q[1]}, {sign * beta});
  };
  add_entry("XXMinusYY", 2, [xx_yy](Q q, Pm p) { xx_yy(q, p, 1.0); });
  add_alias("xx_minus_yy", "XXMinusYY");
  add_entry("xx_plus_yy", 2, [xx_yy](Q q, Pm p) { xx_yy(q, p, -1.0); });
  add_alias("XXPlusYY", "xx_plus_yy");

  add_entry("V", 1, [this](Q q, Pm) { call("SDG", q); call("H", q); });
  add_alias("v", "V");
  add_entry("W", 1, [this](Q q, Pm) { call("H", q); call("S", q); });
  add_alias("w", "W");
  add_entry("CH", 2, [this](Q q, Pm) {
    need(q, 2);
    // Gates in these lists are applied from left to right.
    for (const char* g : {"H", "SDG"}) call(g, {q[1]});
    call("CNOT", {q[0], q[1]});
    for (const char* g : {"H", "T"}) call(g, {q[1]});
    call("CNOT", {q[0], q[1]});
    for (const char* g : {"T", "H", "S", "X"}) call(g, {q[1]});
    // Corrects the phase between the two control values. The steps above leave e^(iπ/4) on the
    // branch with q[0] = 0 and -i times that, along with H, on the branch with q[0] = 1. S
    // multiplies the latter by i, so just a common global phase remains.
    call("S", {q[0]});
  });
  add_alias("ch", "CH");
  add_single("CRX", "CRX", 2);
  add_single("CRY", "CRY", 2);
  add_single("CRZ", "CRZ", 2);
  add_alias("crx", "CRX");
  add_alias("cry", "CRY");
  add_alias("crz", "CRZ");
  // q[0] is the control. When it is 0 the TOFFOLI does nothing and the outer CNOTs cancel; when it
  // is 1 the three steps act as three alternating CNOTs, which swap q[1] and q[2].
  add_entry("CSWAP", 3, [this](Q q, Pm) {
    need(q, 3);
    call("CNOT", {q[2], q[1]});
    call("TOFFOLI", {q[0], q[1], q[2]});
    call("CNOT", {q[2], q[1]});
  });
  add_alias("cswap", "CSWAP");
  add_entry("CSX", 2, [this](Q q, Pm) {
    need(q, 2);
    call("H", {q[1]});
    call("CP", {q[0], q[1]}, {kPi / 2});
    call("H", {q[1]});
  });
  add_alias("csx", "CSX");
  add_alias("CU1", "CP");
  add_alias("cu1", "CP");
  // With the control at 0 the CNOTs do nothing, the half rotations -theta/2 and theta/2 cancel,
  // and the target phases sum to zero. For phi 0.2 and lambda 0.6 they are 0.2, -0.4 and 0.2.
  add_entry("CU3", 2, [this](Q q, Pm p) {
    need(q, 2);
    need(q, 0, p, 3);
    const double theta = p[0], phi = p[1], lambda = p[2];
    // Puts the remaining phase on the control, where it matters when the control is 1.
    call("P", {q[0]}, {(lambda + phi) * 0.5});
    call("P", {q[1]}, {(lambda - phi) * 0.5});
    call("CNOT", {q[0], q[1]});
    call("U3", {q[1]}, {-theta * 0.5, 0.0, -(phi + lambda) * 0.5});
    call("CNOT", {q[0], q[1]});
    call("U3", {q[1]}, {theta * 0.5, phi, 0.0});
  });
  add_alias("cu3", "CU3");
  add_alias("cphase", "CP");
  add_alias("CPHASE", "CP");

  // SDG and S around the CNOT turn its X into Y, and they cancel when the control is 0.
  add_entry("CY", 2, [this](Q q, Pm) {
    need(q, 2);
    call("SDG", {q[1]});
    call("CNOT", {q[0], q[1]});
    call("S", {q[1]});
  });
  add_alias("cy", "CY");
  add_entry("C3SQRTX", 4, [this](Q q, Pm) {
    need(q, 4);
    // Takes a qubit number such as q[0], not an index into q.
    auto hcph_on = [&](size_t control, double angle) {
      call("H", {q[3]});
      call("CP", {control, q[3]}, {angle});
      call("H", {q[3]});
    };
    // The CNOTs make q[1] and q[2] hold parities of the controls, and each parity adds or
    // subtracts π/8. With all three controls at 1 the four odd-sized parities count, giving 4 ·
    // π/8 = π/2, a square root of X on q[3]. Other control values sum to 0: q[0] alone gives a - a
    // + a - a.
    const double a = kPi / 8;
    hcph_on(q[0], a);
    call("CNOT", {q[0], q[1]});
    hcph_on(q[1], -a);
    call("CNOT", {q[0], q[1]});
    hcph_on(q[1], a);
    call("CNOT", {q[1], q[2]});
    hcph_on(q[2], -a);
    call("CNOT", {q[0], q[2]});
    hcph_on(q[2], a);
    call("CNOT", {q[1], q[2]});
    hcph_on(q[2], -a);
    // The last of four CNOTs onto q[2]. Each control is applied twice, so q[2] is back at its
    // input value afterwards.
    call("CNOT", {q[0], q[2]});
    hcph_on(q[2], a);
  });
  add_alias("c3sqrtx", "C3SQRTX");
  add_entry("C3X", 4, [this](Q q, Pm) {
    need(q, 4);
    const double a = kPi / 8;
    // (gate, first qubit index, second qubit index or -1, angle)
    struct Step {
      const char* gate;
      int a, b;
      double angle;
    };
    // Angles are multiples of π/8. The 15 P steps cover each nonempty parity of the four qubits:
    // plus for the 8 of odd size, minus for the 7 of even size. With all qubits at 1 the odd ones
    // add up to 8 · π/8 = π, which the outer H gates turn into X on q[3].
    static const Step steps[] = {
        {"H", 3, -1, 0},  {"P", 0, -1, 1},   {"P", 1, -1, 1},  {"P", 2, -1, 1},   {"P", 3, -1, 1},
        {"CNOT", 0, 1, 0}, {"P", 1, -1, -1}, {"CNOT", 0, 1, 0}, {"CNOT", 1, 2, 0}, {"P", 2, -1, -1},
        {"CNOT", 0, 2, 0}, {"P", 2, -1, 1},  {"CNOT", 1, 2, 0}, {"P", 2, -1, -1},  {"CNOT", 0, 2, 0},
        {"CNOT", 2, 3, 0}, {"P", 3, -1, -1}, {"CNOT", 1, 3, 0}, {"P", 3, -1, 1},   {"CNOT", 2, 3, 0},
        {"P", 3, -1, -1},  {"CNOT", 0, 3, 0}, {"P", 3, -1, 1},  {"CNOT", 2, 3, 0}, {"P", 3, -1, -1},
        {"CNOT", 1, 3, 0}, {"P", 3, -1, 1},  {"CNOT", 2, 3, 0}, {"P", 3, -1, -1},  {"CNOT", 0, 3, 0},
        {"H", 3, -1, 0}};
    for (const Step& s : steps) {
      // Index 0 is a valid second qubit, hence >= 0. A one-qubit step with angle 0 is sent without
      // parameters, as H needs; {"P", 1, -1, -1} becomes P on q[1] with -π/8.
      if (s.b >= 0)
        call(s.gate, {q[s.a], q[s.b]});
      else if (s.angle != 0)
        call(s.gate, {q[s.a]}, {s.angle * a});
      else
        call(s.gate, {q[s.a]});
    }
  });
  add_alias("c3x", "C3X");
  // q[3] is flipped when q[0] to q[2] are all 1, and the second C3X restores it. With all controls
  // at 1 the negative half-step is skipped and two square roots of X make X on q[4]; otherwise the
  // half-steps cancel or never act. One request appends 6 + 31 + 31 + 27 = 95 nodes.
  add_entry("C4X", 5, [this](Q q, Pm) {
    need(q, 5);
    call("H", {q[4]});
    call("CP", {q[3], q[4]}, {kPi / 2});
    call("H", {q[4]});
    call("C3X", {q[0], q[1], q[2], q[3]});
    call("H", {q[4]});
    call("CP", {q[3], q[4]}, {-kPi / 2});
    call("H", {q[4]});
    call("C3X", {q[0], q[1], q[2], q[3]});
    call("C3SQRTX", {q[0], q[1], q[2], q[4]});
  });
  add_alias("c4x", "C4X");
  // U2(0, π) is H. The result matches TOFFOLI up to relative phases on some basis states, so the
  // two are not interchangeable in general. With q[0] = 0 the middle CNOT does nothing and the
  // steps around it cancel in pairs.
  add_entry("RCCX", 3, [this](Q q, Pm) {
    need(q, 3);
    call("U2", {q[2]}, {0.0, kPi});
    call("P", {q[2]}, {kPi / 4});
    call("CNOT", {q[1], q[2]});
    call("P", {q[2]}, {-kPi / 4});
    call("CNOT", {q[0], q[2]});
    call("P", {q[2]}, {kPi / 4});
    call("CNOT", {q[1], q[2]});
    call("P", {q[2]}, {-kPi / 4});
    call("U2", {q[2]}, {0.0, kPi});
  });
  add_alias("rccx", "RCCX");
  add_entry("RC3X", 4, [this](Q q, Pm) {
    need(q, 4);
    auto u2 = [&] { call("U2", {q[3]}, {0.0, kPi}); };
    auto p = [&](double angle) { call("P", {q[3]}, {angle}); };
    // Takes an index into q, unlike a qubit number, so cx(2) is a CNOT from q[2] to q[3].
    auto cx = [&](size_t control) { call("CNOT", {q[control], q[3]}); };
    const double a = kPi / 4;
    // The order of these 18 gates fixes the relative phases as well as the flip of q[3].
    u2(); p(a); cx(2); p(-a); u2();
    cx(0); p(a); cx(1); p(-a); cx(0); p(a); cx(1); p(-a);
    u2(); p(a); cx(2); p(-a); u2();
  });
  add_alias("rc3x", "RC3X");
  add_entry("TDG", 1, [this](Q q, Pm) { call("P", q, {-kPi / 4}); });
  add_alias("tdg", "TDG");
  add_alias("Tdg", "TDG");
  add_alias("CR", "CP");
  add_alias("cr", "CP");
}

// ------------------------------------------------------------------ queries

std::vector<QProgNode>& QProgNodeCollector::get_nodes() { return m_blocks.back(); }

// Removes a single node, not a whole request: after SX, which appends three nodes, two would
// remain.
void QProgNodeCollector::pop_nodes() {
  if (m_blocks.back().empty())
    throw std::runtime_error("BuildQProg | QProgNodeCollector | pop_nodes | the top block holds no node");
  m_blocks.back().pop_back();
}

bool QProgNodeCollector::is_supported(std::string name) const { return m_supported.count(name) != 0; }

GateType QProgNodeCollector::get_gate_type_by_name(std::string name) {
  // The numbers are cast to GateType without a check, so they must stay equal to the enumerator
  // values.
  static const std::pair<const char*, int> table[] = {
      {"GATE_NOP", 0}, {"GATE_UNDEFINED", 1}, {"P0", 2},   {"P1", 3},    {"P00", 24},     {"P11", 25},
      {"I", 4},        {"X", 5},              {"Y", 6},    {"Z", 7},     {"X1", 8},       {"Y1", 9},
      {"Z1", 10},      {"H", 11},             {"T", 12},   {"S", 13},    {"P", 15},       {"RX", 16},
      {"RY", 17},      {"RZ", 18},            {"CRX", 48}, {"CRY", 49},  {"CRZ", 50},     {"RPHI", 19},
      {"RPhi", 19},    {"rphi", 19},          {"U1", 20},  {"U2", 21},   {"U3", 22},      {"U4", 23},
      {"CU", 28},      {"CNOT", 26},          {"CZ", 27},  {"CP", 29},   {"RXX", 32},     {"RYY", 31},
      {"RZZ", 33},     {"RZX", 34},           {"ISWAP", 35}, {"SQISWAP", 36}, {"SWAP", 37}, {"ORACLE", 38},
      {"TOFFOLI", 39}, {"BARRIER", 55},       {"IDLE", 58}};
  for (const auto& [n, type] : table)
    if (name == n) return static_cast<GateType>(type);
  // An unknown name gives the same value as GATE_NOP, so the result alone cannot tell them apart.
  // Matching is exact: CNOT gives 26, while cx gives 0.
  return static_cast<GateType>(0);
}

// Indices are tested against this total when a node is added, so set it before adding gates or
// barriers; nodes already stored are not tested again.
void QProgNodeCollector::set_qbit_total(size_t total) { m_qubit_total = total; }

void QProgNodeCollector::set_cbit_total(size_t total) { m_cbit_total = total; }

// ------------------------------------------------------------------ adding nodes

void QProgNodeCollector::add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params) {
  // This test and the index test below lie outside the try block, so their messages do not get the
  // gate-creation prefix.
  if (!is_supported(name))
    throw std::runtime_error("BuildQProg | QProgNodeCollector | add_qgate |" + name +
                             " is not supported by QGate. exit.\n");
  std::vector<size_t> effective;
  effective.reserve(qubits.size());
  for (size_t q : qubits) {
    // SIZE_MAX marks an empty slot and is dropped, moving later qubits forward: {SIZE_MAX, 3}
    // becomes {3}. The test must precede the range test, which would reject the value.
    if (q == SIZE_MAX) continue;
    if (q >= m_qubit_total) throw std::runtime_error("too little qubits is allocated");
    effective.push_back(q);
  }
  try {
    // NaN and infinities are refused before the entry runs, so such a request appends nothing.
    for (double p : params)
      if (!std::isfinite(p)) throw std::invalid_argument(fmt::format("{} got the parameter {}", name, p));
    auto entry = m_gate_funcs.find(name);
    if (entry == m_gate_funcs.end()) throw std::out_of_range("unordered_map::at: key not found");
    entry->second(effective, params);
  } catch (const std::bad_alloc&) {
    throw;  // a refused or failed allocation stays one (MemoryError), not a gate error
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(kWrapPrefix) + e.what());
  }
}

void QProgNodeCollector::add_measure_literal(size_t qubit, size_t cbit) {
  // Valid indices run from 0 to the total minus 1: with 2 classical bits, 1 passes and 2 throws.
  if (cbit >= m_cbit_total) throw std::runtime_error("add_measure_literal too little cbits is allocated");
  append(QMeasure(Qubit(qubit), CBit(cbit)));
}

void QProgNodeCollector::add_reset_literal(size_t) {
  static const char* const kWarning =
      "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
      "future.Now, it doesn't work.Exit.\n";
  std::cerr << kWarning;
  throw kWarning;
}

// The node is stored as a shared pointer, a kind that end_add_block_qprog_nodes refuses, so it
// cannot be part of a block that becomes a circuit.
void QProgNodeCollector::add_qif_literal(const QIFNode& node) { append(std::make_shared<QIFNode>(node)); }

void QProgNodeCollector::add_qwhile_literal(const QWhileNode& node) { append(std::make_shared<QWhileNode>(node)); }

void QProgNodeCollector::add_barrier_all_qbit() {
  // Charged before the index list is allocated, so a huge register is refused before its memory is
  // requested. The cost is one unit per qubit although a single barrier node results.
  charge_work(m_qubit_total, fmt::format("BARRIER q on a register of {} qubits", m_qubit_total));
  std::vector<size_t> all(m_qubit_total);
  for (size_t i = 0; i < m_qubit_total; ++i) all[i] = i;
  append_barrier(all);
}

void QProgNodeCollector::add_barrier_literal(const std::vector<size_t>& qubits) {
  // SIZE_MAX is not skipped here as it is in add_qgate; it fails this test. The whole list is
  // tested before the barrier is appended.
  for (size_t q : qubits)
    if (q >= m_qubit_total) throw std::runtime_error("too little qubits is allocated");
  append_barrier(qubits);
}

// Blocks form a stack and may nest. Until the matching end call, new nodes and get_nodes refer to
// this new block.
void QProgNodeCollector::start_add_block_qprog_nodes() { m_blocks.emplace_back(); }

void QProgNodeCollector::end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool dagger) {
  // The bottom block is the program itself and must never be folded away, so at least one started
  // block has to lie above it.
  if (m_blocks.size() < 2)
    throw std::runtime_error(
        "BuildQProg | QProgNodeCollector | end_add_block_qprog_nodes | no block was started");
  QCircuit circuit;
  for (const auto& node : m_blocks.back()) {
    if (const auto* gate = std::get_if<QGate>(&node))
      circuit.append_gate(*gate);
    else if (const auto* sub = std::get_if<QCircuit>(&node))
      circuit.append_circuit(*sub);
    else
      throw std::runtime_error("Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n");
  }
  // Controls and dagger apply to the block as a whole, after its nodes have been collected in
  // order.
  circuit.control_in_place(controls);
  if (dagger) circuit.dagger_in_place();
  // The pop has to come before append, which writes to the top block; otherwise the circuit would
  // land in the block being discarded. Popping this late also means that a refused node leaves the
  // block on the stack.
  m_blocks.pop_back();
  append(std::move(circuit));
}

}  // namespace TarvexCompiler
