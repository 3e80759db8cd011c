/*
 * Supplies dense complex matrices for quantum gates, either from one shared set of constants or
 * computed from angles. get_unitary_matrix picks the matrix by gate type in a table order where,
 * for gates with a control, the control is the more significant index bit.
 * get_unitary_matrix_order starts from that table and, where the listing order of the targets
 * matters, permutes rows and columns so that the smallest qubit becomes bit 0. The helpers in
 * GateUnitaryMatrixUtils embed a small matrix into a larger identity, so it acts only where the
 * control bits are 1.
 */
#include "Core/QuantumCircuit/QuantumGate/GateUnitaryMatrix.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"

namespace Tarvex3 {
namespace GateUnitaryMatrix {

using cd = std::complex<double>;
namespace {

constexpr double r = kInvSqrt2;
const cd i1(0.0, 1.0);

// Eigen's comma initialiser fills row by row, so each list reads as the matrix is written on
// paper. Entries built from r rely on 2·r² = 1; otherwise h, x1, ms and sqiswap would not be
// unitary. p0, p1, p00 and p11 are projectors and have no inverse.
struct ConstData {
  Eigen::Matrix2cd p0, p1, id, x, y, z, x1, y1, z1, h, t, t_dag, s, s_dag;
  Eigen::Matrix4cd p00, p11, cz, cnot, ms, swap, iswap, sqiswap;
  Eigen::MatrixXcd toffoli;

  ConstData() {
    p0 << 1, 0, 0, 0;
    p1 << 0, 0, 0, 1;
    id << 1, 0, 0, 1;
    x << 0, 1, 1, 0;
    y << 0, -i1, i1, 0;
    z << 1, 0, 0, -1;
    // x1, y1 and z1 equal RX, RY and RZ at π/2, where cos(π/4) = sin(π/4) = r. Their signs must
    // stay in step with those functions.
    x1 << r, -i1 * r, -i1 * r, r;
    y1 << r, -r, r, r;
    z1 << cd(r, -r), 0, 0, cd(r, r);
    h << r, r, r, -r;
    t << 1, 0, 0, cd(r, r);
    t_dag << 1, 0, 0, cd(r, -r);
    s << 1, 0, 0, i1;
    s_dag << 1, 0, 0, -i1;
    // p00 keeps indices 0, 1 and 2 and drops index 3, so p00 + p11 is the identity.
    p00 = Eigen::Vector4cd(1, 1, 1, 0).asDiagonal();
    p11 = Eigen::Vector4cd(0, 0, 0, 1).asDiagonal();
    cz = Eigen::Vector4cd(1, 1, 1, -1).asDiagonal();
    cnot << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0;
    // Equals RXX(π/2): r on the diagonal and -i·r on the antidiagonal.
    ms << r, 0, 0, -i1 * r, 0, r, -i1 * r, 0, 0, -i1 * r, r, 0, -i1 * r, 0, 0, r;
    swap << 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1;
    iswap << 1, 0, 0, 0, 0, 0, i1, 0, 0, i1, 0, 0, 0, 0, 0, 1;
    // Squaring the middle block gives r² - r² = 0 on its diagonal and 2·i·r² = i beside it, which
    // is the middle block of iswap.
    sqiswap << 1, 0, 0, 0, 0, r, i1 * r, 0, 0, i1 * r, r, 0, 0, 0, 0, 1;
    // toffoli has a dynamic size, so it must be given its 8x8 shape before rows are touched.
    // Swapping rows 6 (110) and 7 (111) flips bit 0 exactly when bits 1 and 2 are both set.
    toffoli = Eigen::MatrixXcd::Identity(8, 8);
    toffoli.row(6).swap(toffoli.row(7));
  }
};

// The function-local static is built on the first call, even if several threads arrive together,
// and lives until program exit. The accessors below can therefore hand out references into it.
const ConstData& get_const_unitary_data() {
  static const ConstData data;
  return data;
}

using OneArg = std::function<Eigen::MatrixXcd(double)>;
// Wraps 2x2 and 4x4 builders behind one signature by converting their results to a dynamic matrix.
// The keys must match the one-parameter cases in get_unitary_matrix, which looks its function up
// here.
std::map<GateType, OneArg> make_one_arg_functions() {
  return {
      {GateType::P, [](double a) -> Eigen::MatrixXcd { return P(a); }},
      {GateType::RX, [](double a) -> Eigen::MatrixXcd { return RX(a); }},
      {GateType::RY, [](double a) -> Eigen::MatrixXcd { return RY(a); }},
      {GateType::RZ, [](double a) -> Eigen::MatrixXcd { return RZ(a); }},
      {GateType::U1, [](double a) -> Eigen::MatrixXcd { return U1(a); }},
      {GateType::CP, [](double a) -> Eigen::MatrixXcd { return CP(a); }},
      {GateType::RYY, [](double a) -> Eigen::MatrixXcd { return RYY(a); }},
      {GateType::RXX, [](double a) -> Eigen::MatrixXcd { return RXX(a); }},
      {GateType::RZZ, [](double a) -> Eigen::MatrixXcd { return RZZ(a); }},
      {GateType::RZX, [](double a) -> Eigen::MatrixXcd { return RZX(a); }},
  };
}

// Both range tests depend on the declaration order of GateType. An enumerator inserted between P0
// and S, or between P and U4, is classified as a one-qubit gate here without further notice.
bool is_one_qubit_fixed(GateType t) { return t >= GateType::P0 && t <= GateType::S; }
bool is_one_qubit_parametric(GateType t) { return t >= GateType::P && t <= GateType::U4; }

// Reading a parameter list shorter than the kind needs would read past the vector.
void check_parameters(GateType type, const std::vector<double>& params, int line, const char* func) {
  // Only a shortage is an error; surplus parameters are accepted and ignored. The line and func
  // arguments serve the error report alone.
  size_t need = parameter_count(type);
  if (params.size() < need)
    TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrix", line, func,
                      "gate type " << gate_number(type) << " needs " << need << " parameters, got "
                                   << params.size());
}

// A type without a case yields an empty 0x0 matrix instead of an error, so callers ask
// has_fixed_matrix first. The two switches have to be extended together.
Eigen::MatrixXcd fixed_matrix(GateType type) {
  const auto& d = get_const_unitary_data();
  switch (type) {
    case GateType::P0: return d.p0;
    case GateType::P1: return d.p1;
    case GateType::I: return d.id;
    case GateType::X: return d.x;
    case GateType::Y: return d.y;
    case GateType::Z: return d.z;
    case GateType::X1: return d.x1;
    case GateType::Y1: return d.y1;
    case GateType::Z1: return d.z1;
    case GateType::H: return d.h;
    case GateType::T: return d.t;
    case GateType::S: return d.s;
    case GateType::P00: return d.p00;
    case GateType::P11: return d.p11;
    case GateType::CNOT: return d.cnot;
    case GateType::CZ: return d.cz;
    case GateType::MS: return d.ms;
    case GateType::ISWAP: return d.iswap;
    case GateType::SQISWAP: return d.sqiswap;
    case GateType::SWAP: return d.swap;
    case GateType::TOFFOLI: return d.toffoli;
    default: return Eigen::MatrixXcd();
  }
}

// The one-qubit constants are covered by the range test in the default branch, so only the larger
// gates are listed.
bool has_fixed_matrix(GateType t) {
  switch (t) {
    case GateType::P00: case GateType::P11: case GateType::CNOT: case GateType::CZ: case GateType::MS:
    case GateType::ISWAP: case GateType::SQISWAP: case GateType::SWAP: case GateType::TOFFOLI:
      return true;
    default:
      return is_one_qubit_fixed(t);
  }
}

}  // namespace

// These accessors return references to the shared constants, so no matrix is copied unless the
// caller stores one by value.
const Eigen::Matrix2cd& P0() { return get_const_unitary_data().p0; }
const Eigen::Matrix2cd& P1() { return get_const_unitary_data().p1; }
const Eigen::Matrix2cd& I() { return get_const_unitary_data().id; }
const Eigen::Matrix2cd& X() { return get_const_unitary_data().x; }
const Eigen::Matrix2cd& Y() { return get_const_unitary_data().y; }
const Eigen::Matrix2cd& Z() { return get_const_unitary_data().z; }
const Eigen::Matrix2cd& X1() { return get_const_unitary_data().x1; }
const Eigen::Matrix2cd& Y1() { return get_const_unitary_data().y1; }
const Eigen::Matrix2cd& Z1() { return get_const_unitary_data().z1; }
const Eigen::Matrix2cd& H() { return get_const_unitary_data().h; }
const Eigen::Matrix2cd& T() { return get_const_unitary_data().t; }
// t_dag and s_dag have no case in fixed_matrix; T_DAGGER and S_DAGGER are the way to reach them.
const Eigen::Matrix2cd& T_DAGGER() { return get_const_unitary_data().t_dag; }
const Eigen::Matrix2cd& S() { return get_const_unitary_data().s; }
const Eigen::Matrix2cd& S_DAGGER() { return get_const_unitary_data().s_dag; }
const Eigen::Matrix4cd& P00() { return get_const_unitary_data().p00; }
const Eigen::Matrix4cd& P11() { return get_const_unitary_data().p11; }
const Eigen::Matrix4cd& CZ() { return get_const_unitary_data().cz; }
const Eigen::Matrix4cd& CNOT() { return get_const_unitary_data().cnot; }
const Eigen::Matrix4cd& MS() { return get_const_unitary_data().ms; }
const Eigen::Matrix4cd& SWAP() { return get_const_unitary_data().swap; }
const Eigen::Matrix4cd& ISWAP() { return get_const_unitary_data().iswap; }
const Eigen::Matrix4cd& SQISWAP() { return get_const_unitary_data().sqiswap; }
const Eigen::MatrixXcd& TOFFOLI() { return get_const_unitary_data().toffoli; }

// Leaves index 0 alone and multiplies index 1 by e^(iθ). P(π/2) gives S and P(π) gives Z, up to
// rounding.
Eigen::Matrix2cd P(double theta) {
  Eigen::Matrix2cd m;
  m << 1, 0, 0, std::polar(1.0, theta);
  return m;
}
Eigen::Matrix2cd U1(double theta) { return P(theta); }
// The half angle makes the period 4π: RX(2π) is minus the identity, and RX(π) is -i·X rather than
// X.
Eigen::Matrix2cd RX(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, cd(0, -s), cd(0, -s), c;
  return m;
}
Eigen::Matrix2cd RY(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, -s, s, c;
  return m;
}
// Equals P(theta) times the phase e^(-iθ/2). That factor is invisible on a lone qubit but becomes
// a relative phase once the gate is controlled, so the two are not interchangeable there.
Eigen::Matrix2cd RZ(double theta) {
  Eigen::Matrix2cd m;
  m << std::polar(1.0, -theta / 2), 0, 0, std::polar(1.0, theta / 2);
  return m;
}
// Rotates by theta about an axis in the XY plane at angle phi. With phi = 0 the off-diagonal
// entries are both -i·s, as in RX; with phi = π/2 they become -s and s, as in RY.
Eigen::Matrix2cd RPHI(double theta, double phi) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, -i1 * std::polar(1.0, -phi) * s, -i1 * std::polar(1.0, phi) * s, c;
  return m;
}
// This is U3 with theta = π/2, where cosine and sine are both r. U2(0, π) gives H, since -r·e^(iπ)
// = r.
Eigen::Matrix2cd U2(double phi, double lambda) {
  Eigen::Matrix2cd m;
  m << r, -r * std::polar(1.0, lambda), r * std::polar(1.0, phi), r * std::polar(1.0, phi + lambda);
  return m;
}
Eigen::Matrix2cd U3(double theta, double phi, double lambda) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, -std::polar(1.0, lambda) * s, std::polar(1.0, phi) * s, std::polar(1.0, phi + lambda) * c;
  return m;
}
// The product e^(iα)·RZ(β)·RY(γ)·RZ(δ) written out. alpha is a global phase here, but CU turns it
// into a phase on the control qubit, so it cannot be dropped.
Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta) {
  const double c = std::cos(gamma / 2), s = std::sin(gamma / 2);
  Eigen::Matrix2cd m;
  m << std::polar(1.0, alpha - beta / 2 - delta / 2) * c, -std::polar(1.0, alpha - beta / 2 + delta / 2) * s,
      std::polar(1.0, alpha + beta / 2 - delta / 2) * s, std::polar(1.0, alpha + beta / 2 + delta / 2) * c;
  return m;
}
// Yields diag(1, 1, 1, e^(iθ)). Exchanging the two qubits leaves it unchanged, which is why
// get_unitary_matrix_order does not permute it.
Eigen::Matrix4cd CP(double theta) {
  Eigen::Matrix2cd u;
  u << 1, 0, 0, std::polar(1.0, theta);
  return GateUnitaryMatrixUtils::get_controlled_unitary(u);
}
Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta) {
  return GateUnitaryMatrixUtils::get_controlled_unitary(U4(alpha, beta, gamma, delta));
}
Eigen::Matrix4cd RXX(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const cd mis(0, -s);
  Eigen::Matrix4cd m;
  m << c, 0, 0, mis, 0, c, mis, 0, 0, mis, c, 0, mis, 0, 0, c;
  return m;
}
// Differs from RXX only in the corners, which carry +i·s: Y⊗Y has -1 there and +1 in the two
// middle antidiagonal entries.
Eigen::Matrix4cd RYY(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const cd is(0, s), mis(0, -s);
  Eigen::Matrix4cd m;
  m << c, 0, 0, is, 0, c, mis, 0, 0, mis, c, 0, is, 0, 0, c;
  return m;
}
// Equal bits (indices 0 and 3) get e^(-iθ/2), unequal bits (1 and 2) get e^(iθ/2).
Eigen::Matrix4cd RZZ(double theta) {
  const cd a = std::polar(1.0, -theta / 2), b = std::polar(1.0, theta / 2);
  return Eigen::Vector4cd(a, b, b, a).asDiagonal();
}
// X acts on index bit 1 and Z on bit 0. Entries linking 0 and 2 have bit 0 clear and take -i·s,
// while those linking 1 and 3 take +i·s.
Eigen::Matrix4cd RZX(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const cd is(0, s), mis(0, -s);
  Eigen::Matrix4cd m;
  m << c, 0, mis, 0, 0, c, 0, is, mis, 0, c, 0, 0, is, 0, c;
  return m;
}

// Zero is returned for fixed gates and for unlisted types alike, so it does not prove that a type
// has a matrix. IDLE counts one parameter although get_unitary_matrix has no case for it.
size_t parameter_count(GateType type) {
  switch (type) {
    case GateType::P: case GateType::RX: case GateType::RY: case GateType::RZ: case GateType::U1:
    case GateType::CP: case GateType::RYY: case GateType::RXX: case GateType::RZZ: case GateType::RZX:
    case GateType::IDLE:
      return 1;
    case GateType::RPHI: case GateType::U2:
      return 2;
    case GateType::U3:
      return 3;
    case GateType::U4: case GateType::CU:
      return 4;
    default:
      return 0;
  }
}

// Tries the constants first, so parameters passed for a fixed gate are ignored. Parametric types
// are checked for length before an element is read, and types without a matrix end in an error.
Eigen::MatrixXcd get_unitary_matrix(GateType type, std::vector<double> params) {
  static const std::map<GateType, OneArg> gate_with_one_arg_functions = make_one_arg_functions();
  if (has_fixed_matrix(type)) return fixed_matrix(type);
  switch (type) {
    case GateType::P: case GateType::RX: case GateType::RY: case GateType::RZ: case GateType::U1:
    case GateType::CP: case GateType::RYY: case GateType::RXX: case GateType::RZZ: case GateType::RZX: {
      // The lookup fails only if the case labels and make_one_arg_functions have drifted apart.
      auto it = gate_with_one_arg_functions.find(type);
      if (it == gate_with_one_arg_functions.end())
        TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrix", 476, "get_unitary_matrix",
                          "invalid type for gate_with_one_arg_functions.");
      check_parameters(type, params, 476, "get_unitary_matrix");
      return it->second(params[0]);
    }
    case GateType::RPHI: case GateType::U2: case GateType::U3: case GateType::U4: case GateType::CU:
      check_parameters(type, params, 491, "get_unitary_matrix");
      if (type == GateType::RPHI) return RPHI(params[0], params[1]);
      if (type == GateType::U2) return U2(params[0], params[1]);
      if (type == GateType::U3) return U3(params[0], params[1], params[2]);
      if (type == GateType::U4) return U4(params[0], params[1], params[2], params[3]);
      return CU(params[0], params[1], params[2], params[3]);
    default:
      TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrix", 491, "get_unitary_matrix",
                        "invalid gate type : " << gate_number(type));
  }
}

// bit_qubits[b] names the qubit that index bit b of m stands for. m must be square with 2^k rows,
// because the same index map serves rows and columns. For CNOT with control 0 and target 1 the
// call passes {1, 0}; indices 1 and 2 trade places, and the exchange of 2 and 3 becomes one of 1
// and 3.
Eigen::MatrixXcd reorder_to_ascending(const Eigen::MatrixXcd& m, const std::vector<size_t>& bit_qubits) {
  const size_t k = bit_qubits.size();
  // rank[b]: position of bit b's qubit among the qubits sorted ascending (stable for repeats).
  std::vector<size_t> order(k);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bit_qubits[a] < bit_qubits[b]; });
  std::vector<size_t> rank(k);
  // rank is the inverse of order: order lists bits by ascending qubit, rank tells where a given
  // bit ends up.
  for (size_t pos = 0; pos < k; ++pos) rank[order[pos]] = pos;
  bool identity = true;
  for (size_t b = 0; b < k; ++b) identity = identity && rank[b] == b;
  if (identity) return m;

  const Eigen::Index dim = m.rows();
  std::vector<Eigen::Index> to(dim);
  // Moves each set bit b of i to position rank[b]. With rank = {1, 0}, index 2 (10) becomes 1
  // (01).
  for (Eigen::Index i = 0; i < dim; ++i) {
    Eigen::Index j = 0;
    for (size_t b = 0; b < k; ++b)
      if ((i >> b) & 1) j |= Eigen::Index(1) << rank[b];
    to[i] = j;
  }
  Eigen::MatrixXcd out(dim, m.cols());
  for (Eigen::Index c = 0; c < m.cols(); ++c)
    for (Eigen::Index rr = 0; rr < dim; ++rr) out(to[rr], to[c]) = m(rr, c);
  return out;
}

// Angles come from params, not from the gate; the gate supplies its type, its targets and, for
// ORACLE, its matrix.
Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, std::vector<double> params) {
  const GateType type = gate.gate_type();
  const auto& t = gate.targets_ref();
  // Guards the t[n] accesses below. Targets beyond the needed count are ignored.
  auto need_targets = [&](size_t n) {
    if (t.size() < n)
      TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrix", 406, "get_unitary_matrix_order",
                        "gate type " << gate_number(type) << " needs " << n << " targets, got " << t.size());
  };
  // One qubit has only one bit order, so the targets are not consulted.
  if (is_one_qubit_fixed(type) || is_one_qubit_parametric(type)) return get_unitary_matrix(type, params);
  switch (type) {
    // The first listed target is the more significant bit of the table (the control).
    case GateType::CNOT:
    case GateType::CU:
      need_targets(2);
      return reorder_to_ascending(get_unitary_matrix(type, params), {t[1], t[0]});
    // Z acts on the first listed target, the less significant bit of the table.
    case GateType::RZX:
      need_targets(2);
      check_parameters(type, params, 360, "get_unitary_matrix_order");
      return reorder_to_ascending(RZX(params[0]), {t[0], t[1]});
    // Exchanging the two qubits swaps indices 1 and 2, and these matrices stay the same under that
    // swap, so the table form already fits both listing orders.
    case GateType::CP: case GateType::RXX: case GateType::RYY: case GateType::RZZ: case GateType::P00:
    case GateType::P11: case GateType::CZ: case GateType::MS: case GateType::ISWAP: case GateType::SQISWAP:
    case GateType::SWAP:
      return get_unitary_matrix(type, params);
    // Bit k of the stored matrix belongs to the k-th target.
    case GateType::ORACLE:
      return reorder_to_ascending(gate.oracle_matrix(), t);
    // (control, control, target) read most significant first, as for CNOT.
    case GateType::TOFFOLI:
      need_targets(3);
      // With targets {0, 1, 2} the table's exchange of 6 and 7 becomes one of 3 and 7: qubits 0
      // and 1 control, qubit 2 flips.
      return reorder_to_ascending(TOFFOLI(), {t[2], t[1], t[0]});
    default:
      TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrix", 406, "get_unitary_matrix_order",
                        "invalid gate type : " << gate_number(type));
  }
}

// Each row is an index permutation that comes from rearranging bits. m_two exchanges two bits, and
// m_three holds the five non-identity orders of three bits. For example, its first row exchanges
// bits 0 and 1, sending 1 to 2 and 5 to 6.
SingletonPermutation::SingletonPermutation()
    : m_two{0, 2, 1, 3},
      m_three{{{0, 2, 1, 3, 4, 6, 5, 7},
               {0, 1, 4, 5, 2, 3, 6, 7},
               {0, 2, 4, 6, 1, 3, 5, 7},
               {0, 4, 1, 5, 2, 6, 3, 7},
               {0, 4, 2, 6, 1, 5, 3, 7}}} {}

const SingletonPermutation& SingletonPermutation::get_instance() {
  static const SingletonPermutation instance;
  return instance;
}

}  // namespace GateUnitaryMatrix

namespace GateUnitaryMatrixUtils {

// The control is index bit 1: rows and columns 2 and 3 receive u, while 0 and 1 keep the identity.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u) {
  Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
  m.block<2, 2>(2, 2) = u;
  return m;
}

// The control is index bit 0, so u lands on indices 1 and 3. u itself is not inverted; only the
// roles of the two bits are exchanged.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u) {
  Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
  m(1, 1) = u(0, 0);
  m(1, 3) = u(0, 1);
  m(3, 1) = u(1, 0);
  m(3, 3) = u(1, 1);
  return m;
}

// text is passed by value, so each branch changes its own copy. The recursion appends 2^n strings
// for n remaining positions.
void generateCombinations(std::string text, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out) {
  if (depth == static_cast<int>(positions.size())) {
    out.push_back(text);
    return;
  }
  text[positions[depth]] = '0';
  generateCombinations(text, positions, depth + 1, out);
  text[positions[depth]] = '1';
  generateCombinations(text, positions, depth + 1, out);
}

// Only '0' characters vary; the others stay fixed. "010" gives 010, 011, 110, 111, and a pattern
// without '0' gives just itself.
std::vector<std::string> generateBinarySeries(const std::string& pattern) {
  std::vector<int> positions;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '0') positions.push_back(static_cast<int>(i));
  std::vector<std::string> out;
  generateCombinations(pattern, positions, 0, out);
  return out;
}

// u must use ascending target order, smallest target at bit 0, as reorder_to_ascending produces;
// the order inside controls and targets has no effect. The index mapping assumes that no qubit
// appears twice.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets) {
  std::vector<size_t> all(controls);
  all.insert(all.end(), targets.begin(), targets.end());
  if (u.rows() != u.cols())
    TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrixUtils", 71, "get_multi_controlled_unitary", "matrix U not square");
  const size_t dim = checked_pow2(all.size(), "controlled gate matrix");
  if (static_cast<size_t>(u.rows()) != checked_pow2(targets.size(), "gate matrix"))
    TARVEX3_ARG_RUNTIME_ERROR_AT("GateUnitaryMatrixUtils", 71, "get_multi_controlled_unitary",
                      "matrix U has " << u.rows() << " rows for " << targets.size() << " targets");
  // Besides saving work, this guarantees at least one character in the pattern below; std::stoull
  // throws on an empty string.
  if (controls.empty()) return u;

  std::sort(all.begin(), all.end());
  // One character per qubit, the largest qubit first: '1' for a control, '0' for a target.
  std::string pattern;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    pattern += std::find(targets.begin(), targets.end(), *it) == targets.end() ? '1' : '0';
  std::vector<size_t> idx;
  // Collects the indices whose control bits are all 1. Controls {1} with targets {0, 2} give the
  // pattern "010" and the indices 2, 3, 6 and 7.
  for (const auto& s : generateBinarySeries(pattern)) idx.push_back(std::stoull(s, nullptr, 2));
  std::sort(idx.begin(), idx.end());

  // Starting from the identity leaves basis states with a cleared control untouched. In the
  // example above u(1, 2) goes to m(3, 6).
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(dim, dim);
  const Eigen::Index n = std::min<Eigen::Index>(u.rows(), static_cast<Eigen::Index>(idx.size()));
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) m(idx[i], idx[j]) = u(i, j);
  return m;
}

}  // namespace GateUnitaryMatrixUtils
}  // namespace Tarvex3
