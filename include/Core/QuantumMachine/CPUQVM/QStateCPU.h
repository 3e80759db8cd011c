#pragma once
// Dense state vector of an n-qubit register, in double or single precision.
//
// Layout, once for every kernel below: amplitude i is the coefficient of the basis state
// whose qubit q equals bit q of i (qubit 0 is the least significant bit). The 2^n
// amplitudes are one contiguous std::vector<std::complex<T>>, T = double or float.
// Matrices handed to kernels are always row-major std::vector<std::complex<double>>
// (entry r*2^k + c is row r, column c), in both precisions; a float store rounds them
// to complex<float> in a private copy before use.
//
// In unitary-accumulation mode the vector instead holds a 2^k x 2^k matrix A on 2k
// "qubits", row-major (entry (r, c) is amplitude r*2^k + c); gate kernels then multiply
// A from the right by the gate (they are handed the transposed matrix).
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/Utilities/Random.h"

namespace Tarvex3 {

/// True when the processor has AVX2 and FMA (CPUID, queried once per process).
bool is_supported_avx2();

/// How a gate's matrix can be applied: a diagonal scales each amplitude, a permutation
/// with phases (exactly one non-zero in every row and column) moves and scales it, a
/// general matrix needs the dense kernels.
enum class BlockKind { Diagonal, Permutation, General };

/// A diagonal or permutation matrix as "local row r becomes factor[r] times the
/// amplitude of local column source[r]"; for a general matrix only `kind` is set.
struct BlockPattern {
  BlockKind kind = BlockKind::General;
  std::vector<uint32_t> source;
  std::vector<std::complex<double>> factor;
};

/// Classifies a row-major 2^k x 2^k matrix, or its conjugate transpose when `dagger` is
/// set. Only exact zeros count as zero: products of diagonal and permutation gates keep
/// theirs, and an entry of 1e-300 makes a matrix general. Refuses a size that is not 4^k.
BlockPattern classify_block(const std::vector<std::complex<double>>& matrix, bool dagger = false);

template <typename T>
class QStateCPU {
 public:
  using complex_t = std::complex<T>;
  using matrix_t = std::vector<std::complex<double>>;

  QStateCPU() = default;
  explicit QStateCPU(size_t qubits_num) : m_qubit_num(qubits_num) {}
  QStateCPU(const QStateCPU&) = default;
  QStateCPU& operator=(const QStateCPU&) = default;
  QStateCPU(QStateCPU&&) noexcept = default;
  QStateCPU& operator=(QStateCPU&&) noexcept = default;
  ~QStateCPU() = default;

  // ------------------------------------------------------------------ store
  size_t qubits_num() const { return m_qubit_num; }
  void set_qubits_num(size_t n) { m_qubit_num = n; }
  /// |0...0> on the qubit count, or the held initial state while one is held.
  void init_state();
  /// Refuses (init_state's error) a run over n qubits from a held initial state of fewer.
  void require_init_state_covers(size_t n) const;
  /// Sets the qubit count to n and, for a non-empty vector of exactly 2^n entries,
  /// stores it as the initial state that later init_state() calls restore.
  void init_state(size_t n, const std::vector<std::complex<double>>& state) {
    init_state(n, state.data(), state.size());
  }
  /// The same for `count` amplitudes read where they are. The call holds them, the stored
  /// copy and the amplitudes made from it, and refuses (MemoryLimitError) before it
  /// allocates when these exceed physical memory. The stored state and amplitudes it
  /// replaces are released first (unless the given amplitudes lie in them); if the system
  /// still refuses the memory, no initial state is held afterwards.
  void init_state(size_t n, const std::complex<double>* state, size_t count);
  /// That refusal alone, from the qubit count: a caller checks it before it reads or
  /// converts amplitudes that init_state(n, ...) would refuse anyway.
  static void require_init_state_fits(size_t n);
  void disable_holding_init_state() { m_is_init_state = false; }
  /// Whether init_state() restores the stored initial state.
  bool holds_init_state() const { return m_is_init_state; }
  /// The stored initial state, kept (also once no longer held) until another replaces it.
  const std::vector<complex_t>& stored_init_state() const { return m_init_state; }
  std::vector<std::complex<double>> get_state_vector() const;
  std::vector<complex_t>& current_state() { return m_state; }
  const std::vector<complex_t>& current_state() const { return m_state; }
  /// Runs every kernel on the `count` amplitudes at `data`, which the caller owns and keeps
  /// alive, in place of the store (left alone meanwhile), until lent nullptr or the state is
  /// initialised again: a caller whose amplitudes live in memory of its own evolves them
  /// where they lie, without copying them in and out. current_state() stays the store.
  void lend_amplitudes(complex_t* data, size_t count) { m_lent = data ? std::span<complex_t>(data, count) : std::span<complex_t>(); }
  /// The amplitudes the kernels run on: the lent ones, or the store.
  std::span<complex_t> amplitudes() { return m_lent.data() ? m_lent : std::span<complex_t>(m_state); }
  std::span<const complex_t> amplitudes() const {
    return m_lent.data() ? std::span<const complex_t>(m_lent) : std::span<const complex_t>(m_state);
  }
  int _omp_thread_num(size_t n) const;

  // ------------------------------------------------------- index helpers
  // Each turns a running index i into a group base: i with a zero bit inserted at each
  // given position.

  /// Zero bit at position q.
  static long long _insert(long long i, size_t q) {
    const uint64_t low = (uint64_t{1} << q) - 1;
    const uint64_t u = static_cast<uint64_t>(i);
    return static_cast<long long>((u & low) | ((u & ~low) << 1));
  }
  /// Zero bits at positions a and b, in either order.
  static long long _insert(long long i, size_t a, size_t b) {
    const size_t lo = a < b ? a : b;
    const size_t hi = a < b ? b : a;
    const uint64_t u = static_cast<uint64_t>(i);
    const uint64_t L = ~uint64_t{0} << lo;
    const uint64_t H = ~uint64_t{0} << (hi - 1);
    return static_cast<long long>((u & ~L) | ((u & H) << 2) | ((u & L & ~H) << 1));
  }
  /// Zero bits at strictly ascending positions q0 < q1 < q2 (not sorted here).
  static long long _insert(long long i, size_t q0, size_t q1, size_t q2) {
    const size_t q[3] = {q0, q1, q2};
    return _insert_ascending(i, q, 3);
  }
  static long long _insert(long long i, size_t q0, size_t q1, size_t q2, size_t q3) {
    const size_t q[4] = {q0, q1, q2, q3};
    return _insert_ascending(i, q, 4);
  }
  static long long _insert(long long i, size_t q0, size_t q1, size_t q2, size_t q3,
                           size_t q4) {
    const size_t q[5] = {q0, q1, q2, q3, q4};
    return _insert_ascending(i, q, 5);
  }
  /// The first `count` positions of the list, inserted one after another in list order.
  static long long _insert(std::vector<size_t>& positions, int count, long long i) {
    uint64_t u = static_cast<uint64_t>(i);
    for (int j = 0; j < count; ++j) {
      const size_t p = positions[static_cast<size_t>(j)];
      u = (u & ((uint64_t{1} << p) - 1)) | ((u >> p) << (p + 1));
    }
    return static_cast<long long>(u);
  }
  /// Sorts `targets` ascending in place and returns g with zero bits at those positions
  /// (dense multi-qubit path).
  static long long _insert(long long g, std::vector<size_t>& targets);

  // -------------------------------------------- measurement and expectation
  bool apply_measure(size_t q);
  std::vector<size_t> apply_measure(std::vector<size_t> qubits);
  void reset(size_t q);
  /// Scales the state to norm 1 (a projector leaves it shorter) and returns the squared
  /// norm it had; a state whose squared norm is at or below `no_state` stays as it is.
  double normalize(double no_state = 0);
  void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probabilities);
  double get_expectation_value(std::vector<size_t> qubits, matrix_t& op);
  /// ||K psi||^2 of every operator of a Kraus node over one or two qubits (the first listed
  /// is bit 0 of an operator's local index), all from one pass over the state: the weights
  /// are read off the qubits' reduced density matrix.
  std::vector<double> karus_weights(const std::vector<size_t>& qubits,
                                    const std::vector<std::vector<std::complex<double>>>& ops);
  /// Refuses (get_expectation_value's error) a Kraus node that it would be asked to weigh:
  /// two or more operators on other than one or two qubits.
  static void require_karus_fits(size_t qubits, size_t operators);

  // ---------------------------------------------------- unitary accumulation
  void init_matrix_state(size_t n, const std::vector<std::complex<double>>& matrix);
  void is_calc_unitary(bool flag) { m_is_calc_unitary = flag; }
  bool is_calc_unitary() const { return m_is_calc_unitary; }
  void single_qubit_gate_fusion(size_t q, matrix_t& m);
  void double_qubit_gate_fusion(size_t a, size_t b, matrix_t& m);
  void triple_qubit_gate_fusion(size_t a, size_t b, matrix_t& m);
  std::vector<std::complex<double>> vectorize_matrix(
      const std::vector<std::complex<double>>& m) const;
  std::vector<complex_t> convert(const std::vector<std::complex<double>>& m) const;
  void U1(size_t q, double theta, bool dagger);
  void P(size_t q, double theta, bool dagger);

  /// Replaces a d x d row-major matrix (d = truncated sqrt of its size) by its transpose;
  /// how the dispatchers turn "apply the gate" into "multiply the accumulator by it".
  static void _transpose_matrix(matrix_t& m);

  // ------------------------------------------------------ single-qubit gates
  void apply_single_gate(size_t qubit, matrix_t& matrix, bool dagger, GateType type);
  void apply_single_gate_with_control(size_t qubit, std::vector<size_t>& controls,
                                      matrix_t& matrix, bool dagger, GateType type);

  void _single_qubit_normal_unitary(size_t qubit, matrix_t& matrix, bool dagger);
  void _single_qubit_normal_unitary(size_t qubit, std::vector<size_t>& controls,
                                    matrix_t& matrix, bool dagger);
  void _X(size_t qubit);
  void _X(size_t qubit, std::vector<size_t>& controls);
  void _Y(size_t qubit);
  void _Y(size_t qubit, std::vector<size_t>& controls);
  void _Z(size_t qubit);
  void _Z(size_t qubit, std::vector<size_t>& controls);
  void _S(size_t qubit, bool dagger);
  void _S(size_t qubit, bool dagger, std::vector<size_t>& controls);
  void _H(size_t qubit, matrix_t& matrix);
  void _H(size_t qubit, matrix_t& matrix, std::vector<size_t>& controls);
  void _RZ(size_t qubit, matrix_t& matrix, bool dagger);
  void _RZ(size_t qubit, matrix_t& matrix, bool dagger, std::vector<size_t>& controls);
  void _P(size_t qubit, matrix_t& matrix, bool dagger);
  void _P(size_t qubit, matrix_t& matrix, bool dagger, std::vector<size_t>& controls);
  void _U1(size_t qubit, matrix_t& matrix, bool dagger);
  void _U1(size_t qubit, matrix_t& matrix, bool dagger, std::vector<size_t>& controls);

  // --------------------------------------------------------- two-qubit gates
  void apply_double_gate(size_t q0, size_t q1, matrix_t& matrix, bool dagger, GateType type);
  void apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls,
                                      matrix_t& matrix, bool dagger, GateType type);

  void _double_qubit_normal_unitary(size_t q0, size_t q1, matrix_t& matrix, bool dagger);
  void _double_qubit_normal_unitary(size_t q0, size_t q1, std::vector<size_t>& controls,
                                    matrix_t& matrix, bool dagger);
  void _CNOT(size_t q0, size_t q1);
  void _CNOT(size_t q0, size_t q1, std::vector<size_t>& controls);
  void _CZ(size_t q0, size_t q1);
  void _CZ(size_t q0, size_t q1, std::vector<size_t>& controls);
  void _SWAP(size_t q0, size_t q1);
  void _SWAP(size_t q0, size_t q1, std::vector<size_t>& controls);
  void _CP(size_t q0, size_t q1, matrix_t& matrix, bool dagger);
  void _CP(size_t q0, size_t q1, matrix_t& matrix, bool dagger, std::vector<size_t>& controls);
  void _CR(size_t q0, size_t q1, matrix_t& matrix, bool dagger);
  void _CR(size_t q0, size_t q1, matrix_t& matrix, bool dagger, std::vector<size_t>& controls);
  void _CU(size_t q0, size_t q1, matrix_t& matrix, bool dagger);
  void _CU(size_t q0, size_t q1, matrix_t& matrix, bool dagger, std::vector<size_t>& controls);
  void _iSWAP(size_t q0, size_t q1, matrix_t& matrix, bool dagger);
  void _iSWAP(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
              std::vector<size_t>& controls);
  void _iSWAP_theta(size_t q0, size_t q1, matrix_t& matrix, bool dagger);
  void _iSWAP_theta(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                    std::vector<size_t>& controls);

  // ---------------------------------------------- dense multi-qubit gates
  // Defined in QStateCPUDense.cpp. Targets are sorted ascending in place; the smallest
  // target is bit 0 of the matrix's local index.
  void apply_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger);
  void apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                          matrix_t& matrix, bool dagger);
  void _three_qubit_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger,
                         const std::vector<size_t>& controls);
  void _four_qubit_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger,
                        const std::vector<size_t>& controls);
  void _five_qubit_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger,
                        const std::vector<size_t>& controls);

  // ------------------------------------- diagonal and permutation blocks
  // Defined in QStateCPUBlocks.cpp. Bit j of the local index is targets[j], in the order
  // given (not sorted). One pass over the state on every thread.

  /// Applies a diagonal or permutation pattern, on the amplitudes whose control bits are
  /// all set; refuses a general pattern.
  void apply_block_pattern(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                           const BlockPattern& pattern);
  /// Classifies the matrix and applies it when it is diagonal or a permutation with
  /// phases, returning true; returns false, with the state untouched, for a general
  /// matrix or in unitary-accumulation mode.
  bool apply_cheap_block(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                         const matrix_t& matrix, bool dagger);

 private:
  static long long _insert_ascending(long long i, const size_t* q, int k) {
    // Bits of i below q0 stay; the bits between consecutive (shifted) positions move up
    // by one more place for every position passed.
    const uint64_t u = static_cast<uint64_t>(i);
    uint64_t out = u & ~(~uint64_t{0} << q[0]);
    for (int j = 0; j < k; ++j) {
      const uint64_t from = ~uint64_t{0} << (q[j] - static_cast<size_t>(j));
      const uint64_t to = j + 1 < k ? ~uint64_t{0} << (q[j + 1] - static_cast<size_t>(j + 1))
                                    : uint64_t{0};
      out |= (u & from & ~to) << (j + 1);
    }
    return static_cast<long long>(out);
  }
  /// 2^n zero amplitudes, reusing the store's memory when it has room.
  void zero_state(size_t dim);
  /// Norm check of a supplied state (|1 - sum |a|^2| <= 1e-10); not used by init_state.
  void _verify_state(const std::vector<std::complex<double>>& state) const;

  size_t m_qubit_num = 0;
  bool m_is_calc_unitary = false;
  bool m_is_init_state = false;  // a stored initial state is restored by init_state()
  std::vector<complex_t> m_state;
  std::vector<complex_t> m_init_state;
  std::span<complex_t> m_lent;
};

}  // namespace Tarvex3
