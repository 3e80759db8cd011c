#pragma once
// Matrix-product-state backend: an n-qubit pure state as a chain of site tensors with
// bond vectors between neighbours (Vidal form), plus a placement of qubits on sites that
// changes as gates bring their qubits together.
//
// Conventions: qubit 0 is the least significant bit of an amplitude index; for a gate
// matrix over a list of qubits the FIRST listed qubit is the most significant bit; gate
// matrices arrive row-major with a separate dagger flag; the list form of
// get_expectation_value reads its operator column by column. Singular values at or below
// kMpsSvdCut times the chain's norm are dropped at every split; there is no cap on bond
// dimensions.
#include <Eigen/Dense>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

namespace Tarvex3 {

using uint128_t = unsigned __int128;

/// Bits width-1 .. 0 of `value` as '0'/'1' text, most significant first; width <= 0 gives "".
std::string index_to_binary_string(uint128_t value, int width);
/// Reads decimal, octal (leading 0) or hexadecimal (0x) text with ' separators, modulo
/// 2^128; false when a character is not a digit of the base.
bool parse_uint128(const char* text, uint128_t& value);

/// Applies Pauli I, X, Y or Z (by GateType) to a site's two matrices in place; any other
/// type throws std::invalid_argument.
void apply_pauli_to_site(MPS_Tensor& tensor, GateType type);

class QStateMPS {
 public:
  using matrix_t = std::vector<std::complex<double>>;

  // Initialisation and copying.
  /// Keeps 2^n amplitudes (squared moduli summing to 1 within 1e-6) for the next build.
  void init_state(size_t qubits, const std::vector<std::complex<double>>& amplitudes);
  /// Builds the chain for n qubits: from the kept amplitudes, else |0...0>.
  void init_state(size_t x, size_t y, size_t n);
  /// Re-keeps a copy of the kept amplitudes; never touches the chain.
  void init_state();
  void init_state(const QStateMPS& other);
  /// An n-site chain from `matrix` (rows: left bond, columns: 2^n values x right bond).
  void init_matrix_state(size_t n, const cmatrix_t& matrix);
  static cmatrix_t mul_v_by_s(const cmatrix_t& v, const Eigen::VectorXd& s);
  void reset(size_t qubit);
  size_t qubits_num() const { return m_qubits_num; }
  /// Refuses (MemoryError) a chain of n sites before anything is allocated for it.
  static void require_chain_fits(size_t n);
  /// The sites of a chain for a program over n qubits: as many as the kept amplitudes
  /// describe when they describe at least n qubits, else n. Kept amplitudes of fewer
  /// qubits are refused (std::invalid_argument, naming the run's width and theirs).
  size_t chain_qubits(size_t n) const;
  /// Refuses (ValueError) a gate whose dense matrix is past the backend's limit: more than
  /// 12 targets, or, with controls, more than 12 qubits with them.
  static void require_gate_fits(size_t targets, size_t controls);

  // Placement (site arguments are chain positions).
  void swap_qubits_location(size_t a, size_t b);
  void change_qubits_location(size_t from, size_t to);
  void centralize_and_sort_qubits(const std::vector<size_t>& sites, std::vector<size_t>& sorted,
                                  std::vector<size_t>& targets);
  void move_qubits_to_right_end(const std::vector<size_t>& qubits, std::vector<size_t>& positions,
                                std::vector<size_t>& order);
  void move_all_qubits_to_sorted_ordering();
  MPS_Tensor convert_qstate_to_mps_form(size_t first, size_t last) const;
  static void positions_in_sorted_order(const std::vector<size_t>& v, std::vector<size_t>& output);

  // Gates.
  static void apply_matrix_to_tensor(MPS_Tensor& tensor, const cmatrix_t& matrix, bool swapped);
  void apply_single_gate(size_t qubit, matrix_t& matrix, bool dagger, GateType type = GateType::GATE_UNDEFINED);
  void execute_one_qubit_gate(size_t qubit, const cmatrix_t& matrix);
  void apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, matrix_t& matrix, bool dagger,
                                      GateType type = GateType::GATE_UNDEFINED);
  void apply_double_gate(size_t q0, size_t q1, matrix_t& matrix, bool dagger, GateType type = GateType::GATE_UNDEFINED);
  void apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls, matrix_t& matrix,
                                      bool dagger, GateType type = GateType::GATE_UNDEFINED);
  void apply_gate(std::vector<size_t>& qubits, matrix_t& matrix, bool dagger);
  void apply_control_gate(std::vector<size_t>& targets, std::vector<size_t> controls, matrix_t& matrix, bool dagger);
  void execute_two_qubit_gate(size_t q0, size_t q1, const cmatrix_t& matrix);
  void execute_multi_qubit_gate(std::vector<size_t> qubits, const cmatrix_t& matrix);

  // Measurement and sampling.
  bool apply_measure(size_t qubit);
  bool qubit_measure(size_t qubit);
  bool measure_one_collapsing(size_t qubit);
  std::vector<size_t> apply_measure(std::vector<size_t> qubits);
  /// Scales the chain to norm 1 (a projector leaves it shorter) and returns the squared
  /// norm it had; the zero state, and one whose squared norm is at or below `no_state`,
  /// stay as they are.
  double normalize(double no_state = 0);
  /// The chain's squared norm (1 but for projectors).
  double squared_norm() const;
  /// `shots` independent outcome rows of the listed qubits, drawn from the chain without
  /// collapsing or copying it; the placement returns to qubit q on site q.
  std::vector<std::vector<size_t>> measure_all_noncollapsing(std::vector<size_t> qubits, int shots);
  /// The same draws handed to `each` one shot at a time (nothing is stored).
  void sample_noncollapsing(const std::vector<size_t>& qubits, size_t shots,
                            const std::function<void(const std::vector<size_t>&)>& each);
  /// Marginal distribution; bit k of an index is the k-th listed qubit.
  void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
  std::complex<double> pmeasure_bin_index(std::string name);
  std::complex<double> pmeasure_dec_index(std::string name);
  std::vector<std::complex<double>> pmeasure_bin_subset(std::vector<std::string> names);
  std::vector<std::complex<double>> pmeasure_dec_subset(std::vector<std::string> names);

  // Read-outs.
  std::vector<std::complex<double>> get_state_vector() const;
  /// Expectation value of Z on the listed qubits (their product for several).
  std::complex<double> expectation_value_pauli(const std::vector<size_t>& qubits) const;
  std::complex<double> expectation_value_pauli_internal(const std::vector<size_t>& sites,
                                                        const std::vector<GateType>& paulis, size_t first,
                                                        size_t last, size_t added) const;
  /// ||K psi||^2 with K(r, c) = list[c * d + r] over the listed qubits (1 or 2).
  double get_expectation_value(std::vector<size_t> qubits, matrix_t& list);
  /// ||M^T psi||^2 over the listed qubits (1 or 2).
  double get_expectation_value(const std::vector<size_t>& qubits, const cmatrix_t& matrix);
  double single_expectation_value(const std::vector<size_t>& qubits, const cmatrix_t& matrix);
  double double_expectation_value(const std::vector<size_t>& qubits, const cmatrix_t& matrix);
  /// ||K psi||^2 for K row-major over any listed qubits (first = most significant),
  /// contracted locally; the state and its placement are unchanged.
  double local_norm(const std::vector<size_t>& qubits, const cmatrix_t& op) const;
  /// Reduced density matrix; index bit m-1-r is the listed qubit with the r-th smallest site.
  cmatrix_t density_matrix(const std::vector<size_t>& qubits) const;

  // Inspection.
  /// Amplitudes kept for the next build (empty when none are kept).
  const std::vector<std::complex<double>>& initial_state() const { return m_initial_state; }
  /// Set once amplitudes have been kept; never cleared.
  bool has_initial_state() const { return m_has_initial_state; }
  const std::vector<size_t>& qubit_order() const { return m_qubit_order; }
  const std::vector<size_t>& qubit_location() const { return m_qubit_location; }
  const std::vector<MPS_Tensor>& gammas() const { return m_gammas; }
  const std::vector<Eigen::VectorXd>& lambdas() const { return m_lambdas; }
  /// Largest bond dimension the chain has had since it was last built.
  size_t max_bond_dimension() const { return m_peak_bond; }

 private:
  void require_chain(const char* what) const;
  [[noreturn]] void refuse_kept_amplitudes(size_t n) const;
  void check_qubits(const std::vector<size_t>& qubits, const char* what) const;
  void check_site(size_t site, const char* what) const;
  cmatrix_t matrix_of(const matrix_t& m, size_t qubits, bool dagger) const;
  cmatrix_t controlled(const cmatrix_t& target, size_t total_qubits) const;
  /// Applies `matrix` (row-major over the last `targets` listed qubits) controlled on the
  /// qubits listed before them.
  void apply_controlled(const std::vector<size_t>& qubits, size_t targets, const matrix_t& matrix, bool dagger,
                        const char* what);
  bool sorted_placement() const;
  void swap_neighbours(size_t lo);
  /// Projectors can take the state to norm zero, where it stays. A split that keeps no
  /// singular value finds exactly that, and the chain becomes the zero state: every site
  /// zero over trivial bonds, the placement kept.
  void become_zero();
  /// init_matrix_state, except that a split keeping no singular value (a zero matrix)
  /// returns false, the chain left partly built; a NaN still reports.
  bool split_matrix(size_t n, const cmatrix_t& matrix);
  /// True for the zero state (a chain whose norm is not zero has no zero site).
  bool is_zero() const;

  // Every bond holds the Schmidt values of its cut (their squares summing to the squared
  // norm), so a block read with its two outer bonds multiplied in is exact. Unitary
  // changes keep this; after any other change the bonds are recomputed outward.
  struct StaleBonds {
    bool left, right;
  };
  /// Which outer bonds of a changed block of sites first .. last (outer bonds multiplied
  /// in) no longer hold their cuts' Schmidt values; only the sides asked for are tested.
  StaleBonds stale_bonds(const MPS_Tensor& block, size_t first, size_t last, StaleBonds ask) const;
  /// Re-splits neighbouring pairs outward from sites first .. last, on the stale sides,
  /// until a bond that holds its cut is reached.
  void restore_canonical_form(size_t first, size_t last, StaleBonds stale, double cut = kMpsSvdCut);
  /// Applies a one-site matrix and restores the bonds when it is not unitary.
  /// `cut` as for restore_canonical_form.
  void change_site(size_t site, const cmatrix_t& matrix, double cut = kMpsSvdCut);
  /// Contracts sites p and p + 1 (outer bonds multiplied in), lets `change` rewrite the
  /// block and splits it again; returns which outer bonds (of the sides in `ask`) the
  /// change left stale. The split drops singular values at or below `cut` of the block's
  /// norm (kMpsSvdCut where the change may widen the bond).
  template <class Change>
  StaleBonds update_pair(size_t p, Change&& change, StaleBonds ask = {false, false}, double cut = kMpsSvdCut);
  /// Moves the listed qubits' sites into a run in list order (run ends at the largest site).
  std::pair<size_t, size_t> gather(const std::vector<size_t>& qubits);
  /// On a copy, the listed qubits gathered around their median site in site order and
  /// contracted with both outer bonds; `sites` receives their sites before the move.
  MPS_Tensor centralized_block(const std::vector<size_t>& qubits, size_t max_qubits, const char* what,
                               std::vector<size_t>& sites) const;
  Eigen::VectorXd outer_left(size_t site) const;
  Eigen::VectorXd outer_right(size_t site) const;

  std::vector<std::complex<double>> m_initial_state;
  std::vector<size_t> m_qubit_order;
  std::vector<size_t> m_qubit_location;
  size_t m_qubits_num = 0;
  bool m_has_initial_state = false;
  std::vector<MPS_Tensor> m_gammas;
  std::vector<Eigen::VectorXd> m_lambdas;
  size_t m_peak_bond = 1;
};

}  // namespace Tarvex3
