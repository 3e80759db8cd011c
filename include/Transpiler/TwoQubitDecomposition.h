#pragma once
// Two-qubit synthesis: the Weyl (KAK) decomposition of a 4x4 unitary, its canonical
// forms near special gate families, and the decomposer into CZ and U4 gates.
//
// Index convention: a 4x4 matrix acts on the index 2*h + l; A (x) B puts A on h and B
// on l. The decomposer puts l on the first qubit it is given.
#include <Eigen/Dense>
#include <unsupported/Eigen/KroneckerProduct>
#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

// i times the Pauli matrices.
extern const Eigen::Matrix2cd i_pauli_x;
extern const Eigen::Matrix2cd i_pauli_y;
extern const Eigen::Matrix2cd i_pauli_z;

/// The unitary a two-qubit entry computes on: U replaced by its nearest unitary. Refuses
/// (std::invalid_argument) a wrong shape with `size_message`, and a matrix with a
/// non-finite entry or farther than kAcceptedDefect from unitary.
Eigen::Matrix4cd two_qubit_target(const Eigen::MatrixXcd& U,
                                  const char* size_message = "Expected a 4x4 matrix for target.");

/// U = e^{i global_phase} (K1l (x) K1r) exp(i(a XX + b YY + c ZZ)) (K2l (x) K2r),
/// pi/4 >= a >= b >= |c|, computed entirely by the constructor for the nearest unitary
/// of the input and checked against it (std::runtime_error when the record misses it).
class TwoQubitWeylDecomposition {
 public:
  /// The double is accepted for interface compatibility and never read.
  TwoQubitWeylDecomposition(const Eigen::MatrixXcd& U, double = 0.0);
  /// Initial member values only; `build` completes the object.
  TwoQubitWeylDecomposition();

  /// The whole decomposition; fills every field but the magic-basis pair. The record is
  /// checked against `unitary` by the constructor, not here.
  void build(const Eigen::MatrixXcd& U, double = 0.0);
  /// The matrix the record stands for, rebuilt from its fields.
  Eigen::Matrix4cd matrix() const;

  /// Simultaneous diagonalisation of a complex symmetric M by a real orthogonal P:
  /// M = P diag(D) P^T, verified; R receives the real matrix of the accepted try. The
  /// tries draw a fixed sequence, so the same M always gives the same P and D.
  void decompose_matrix(const Eigen::Matrix4cd& M, Eigen::Matrix4d& R, Eigen::Matrix4cd& P,
                        Eigen::Vector4cd& D) const;

  /// 1.0 when (ap, bp, cp) lies within the fixed fidelity threshold of (a, b, c).
  double _is_close(double ap, double bp, double cp) const;
  /// The x for which (x, x, x) is closest to (a, b, c).
  double _closest_partial_swap(double a, double b, double c) const;
  void reorder_to_weyl_chamber(Eigen::Vector3d& cs, Eigen::Vector4d& d, Eigen::Matrix4cd& P) const;

  void IdEquivSpecialize();
  void SWAPEquivSpecialize();
  void PartialSWAPEquivSpecialize();
  void PartialSWAPFlipEquivSpecialize();
  void ControlledEquivSpecialize();
  void MirrorControlledEquivSpecialize();
  void fSimaabEquivSpecialize();
  void fSimabbEquivSpecialize();
  void fSimabmbEquivSpecialize();
  void GeneralSpecialize();
  /// Takes the first canonical form, in the order of preference, that the coordinates
  /// are close to and that still rebuilds `unitary` to working precision.
  void specialise();

  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double global_phase = 0.0;
  Eigen::MatrixXcd K1l;
  Eigen::MatrixXcd K1r;
  Eigen::MatrixXcd K2l;
  Eigen::MatrixXcd K2r;
  bool flipped = false;
  Eigen::Matrix4cd magic_basis;
  Eigen::Matrix4cd magic_basis_adjoint_half;
  /// Name of the canonical form chosen by build ("IdEquiv", ..., "General").
  std::string specialization = "General";
  /// The unitary the record decomposes: the input replaced by its nearest unitary.
  Eigen::Matrix4cd unitary = Eigen::Matrix4cd::Identity();
};

/// (K, L, R, phase) with K = e^{i phase} L (x) R; throws std::runtime_error when K is
/// not such a product.
void decompose_two_qubit_product_gate(const Eigen::Matrix4cd& K, Eigen::Matrix2cd& L, Eigen::Matrix2cd& R,
                                      double& phase);

/// (theta, phi, lambda, phase) with V = e^{i phase} RZ(phi) RY(theta) RZ(lambda).
Eigen::Vector4d euler_angles_zyz(const Eigen::Matrix2cd& V);
/// (theta, phi, lambda, phase) with V = e^{i phase} RX(phi) RY(theta) RX(lambda).
Eigen::Vector4d euler_angles_xyx(const Eigen::Matrix2cd& V);

/// a (x) b: a acts on the higher qubit (bit 1), b on the lower (bit 0).
inline Eigen::Matrix4cd kron2(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) { return Eigen::kroneckerProduct(a, b); }

/// diag(e^{-i theta/2}, e^{i theta/2}).
Eigen::MatrixXcd rz_matrix(double theta);

/// Writes any two-qubit unitary with at most three CZ gates and one-qubit U4 gates.
/// Shared through getInstance(); private instances are allowed too. Const after
/// construction, so concurrent decompose calls need no lock.
class TwoQubitBasisDecomposer {
 public:
  TwoQubitBasisDecomposer();
  /// The same for another supercontrolled gate (Weyl coordinates pi/4, b, 0), given by its
  /// matrix in the index convention above; std::invalid_argument for any other gate.
  /// decompose then writes each of its steps as an ORACLE of that matrix.
  explicit TwoQubitBasisDecomposer(const Eigen::Matrix4cd& basis_gate);

  static const TwoQubitBasisDecomposer& getInstance();

  /// Circuit for `target` with bit 0 (the low index) on qubits[0] and bit 1 on
  /// qubits[1], which must be two different qubits (std::invalid_argument); it rebuilds
  /// the nearest unitary of `target` including the global phase (checked;
  /// std::runtime_error otherwise). Gates that are the identity are left out, so the
  /// circuit may touch one qubit or none. `rebuilt`, when given, receives the circuit's
  /// matrix.
  QCircuit decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits = {0, 1},
                     Eigen::Matrix4cd* rebuilt = nullptr) const;

  std::vector<std::complex<double>> traces(const TwoQubitWeylDecomposition& target) const;
  std::vector<Eigen::Matrix2cd> decomp0(const TwoQubitWeylDecomposition& target, double = 0.0) const;
  std::vector<Eigen::Matrix2cd> decomp1(const TwoQubitWeylDecomposition& target) const;
  std::vector<Eigen::Matrix2cd> decomp2_supercontrolled(const TwoQubitWeylDecomposition& target) const;
  std::vector<Eigen::Matrix2cd> decomp3_supercontrolled(const TwoQubitWeylDecomposition& target) const;
  void computeMatrices();

  /// Weyl coordinates of the nearest unitary of U straight from the eigenvalues (no local
  /// factors, no phase); U must be unitary within kAcceptedDefect (std::invalid_argument).
  Eigen::Vector3d weyl_coordinates(const Eigen::Matrix4cd& U) const;
  /// Number of CZ gates (0 to 3) in the circuit decompose writes for U: the same choice,
  /// made on the full Weyl decomposition of U's nearest unitary (std::invalid_argument
  /// when U is not unitary within kAcceptedDefect).
  int num_basis_gates(const Eigen::Matrix4cd& U) const;

  TwoQubitWeylDecomposition basis;
  Eigen::Matrix4cd basis_matrix;
  bool basis_is_cz = true;
  Eigen::MatrixXcd three_l0, three_r0, three_l1, three_r1a, three_r1b, three_l2a, three_l2b, three_r2a, three_r2b,
      three_l3, three_r3;
  Eigen::MatrixXcd two_l0, two_r0, two_l1a, two_l1b, two_r1a, two_r1b, two_l2, two_r2;
  bool is_supercontrolled = false;
};

/// Whether U is a CNOT up to one-qubit gates, by its local invariants (within 1e-9): the
/// gates one two-qubit gate of that class can stand for.
bool cnot_equivalent(const Eigen::Matrix4cd& U);
/// Makhlin's local invariants (G1 real and imaginary part, G2) of a 4x4 unitary: equal for
/// two unitaries exactly when one-qubit gates on either side make one the other.
Eigen::Vector3d local_invariants(const Eigen::Matrix4cd& U);

/// Name of a two-qubit kind as a basis lists it ("CRZ" for the controlled RZ).
std::string two_qubit_kind_name(GateType kind);

/// A gate of `kind` on (a, b) in the form translation carries it: a controlled kind
/// (CRZ, CY, ...) is its one-qubit gate on b under a control on a, with the controlled kind.
QGate built_kind_gate(GateType kind, size_t a, size_t b, const std::vector<double>& params);

/// The gate as callers build it: a controlled kind of translation (CRZ, CY, ...) back to
/// its one-qubit kind, controls kept; any other gate as it is.
QGate built_form(const QGate& gate);

/// Synthesis of two-qubit unitaries into one entangling kind and U4 gates. A kind with a
/// parameter (RXX, RYY, RZZ, RZX, CP, CRX, CRY, CRZ, CRPHI, CU1, CU3, CU) writes
/// exp(i(a XX + b YY + c ZZ)) with one gate per nonzero Weyl coordinate, each in that
/// coordinate's class; a fixed kind (ISWAP, SQISWAP, CY, CH, CS, CT, ...) takes the steps of
/// TwoQubitBasisDecomposer on its fewest gates (1 to 4, as a power or with X gates between)
/// whose product is supercontrolled, the step of fewest gates for each target. Const after
/// construction.
class TwoQubitKindDecomposer {
 public:
  /// ArgumentError "<NAME> cannot serve as the two-qubit gate of a basis: it cannot
  /// express a CNOT" for a kind that cannot (SWAP, a kind on one or three qubits).
  explicit TwoQubitKindDecomposer(GateType kind);
  GateType kind() const { return m_kind; }
  /// The gates for `target` (bit 0 on qubits[0]), rebuilding its nearest unitary with the
  /// global phase (checked); the kind's gates in built_kind_gate's form.
  std::vector<QGate> decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const;

 private:
  GateType m_kind;
  // A fixed kind's supercontrolled steps: `gates` gates of the kind, with an X on the
  // low qubit between each two when `flip`, and the decomposer on their product.
  struct Step {
    std::shared_ptr<const TwoQubitBasisDecomposer> decomposer;
    int gates;
    bool flip;
  };
  std::vector<Step> m_steps;
  // A fixed kind whose gate is not of the CNOT's class: its matrix (bit 0 on the low qubit).
  std::optional<Eigen::Matrix4cd> m_gate;
  // The target in at most three (and fewer than `fewer_than`) of the kind's gates with
  // one-qubit gates found by search between them; none where that finds no fewer.
  std::optional<std::vector<QGate>> interleaved_gates(const TwoQubitWeylDecomposition& T, int fewer_than,
                                                      const std::vector<size_t>& qubits) const;
};

/// x - m floor(x / m) elementwise.
Eigen::ArrayXd modArray(const Eigen::ArrayXd& x, double m);
/// fmod(x, m) moved into [0, m) for positive m.
double mod(double x, double m);

}  // namespace Tarvex3
