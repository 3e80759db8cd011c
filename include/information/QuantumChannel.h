#pragma once
// Quantum channels in five representations: Kraus operators, the Choi matrix, the
// superoperator, the Chi (process) matrix and the Pauli transfer matrix, each built
// from a channel held in any representation and each able to evolve a state.
//
// Matrices stack columns: element (r, c) of a d-row matrix is entry c*d + r of its
// vector. For ρ -> Σ L ρ R†: Choi[c1*d_out + r1][c2*d_out + r2] = Σ L(r1,c1) conj(R(r2,c2)),
// SuperOp = Σ conj(L) ⊗ R (ρ -> Σ R ρ L†), Chi = to_pauli(Choi), PTM = to_pauli(SuperOp).
#include <Eigen/Dense>
#include <string>
#include <vector>

#include "information/DensityMatrix.h"
#include "information/Matrix.h"
#include "information/State.h"

namespace Tarvex3 {
namespace QuantumInformation {

enum class ChannelRepresentation : int { KRAUS = 0, CHOI = 1, SUPEROP = 2, CHI = 3, PTM = 4 };

class QuantumChannel : public Matrix {
 public:
  virtual ~QuantumChannel() = default;
  size_t get_input_dim() const { return m_input_dim; }
  size_t get_output_dim() const { return m_output_dim; }
  ChannelRepresentation representation() const { return ChannelRepresentation(m_representation); }
  /// Same dimensions, same representation (else a warning on standard error) and every
  /// element within 1e-4 on the real and the imaginary part.
  bool is_equal_with(const QuantumChannel& other) const;
  /// The density matrix the channel makes of the state; 2^(qubit count) must equal the
  /// input dimension. The result lists the qubits n-1 .. 0, 2^n >= the output dimension.
  virtual DensityMatrix evolve(const State& state) const = 0;

 protected:
  friend struct ::Tarvex3::Archive;
  QuantumChannel(ChannelRepresentation representation, const QuantumChannel& other);
  QuantumChannel(ChannelRepresentation representation);
  QuantumChannel(const QuantumChannel&) = default;
  QuantumChannel& operator=(const QuantumChannel&) = default;

  /// The refusal of a representation outside the five.
  [[noreturn]] static void unsupported(const char* cls);
  /// Step one of every evolve: the state's qubits must span the input dimension.
  void check_state(const State& state, const char* cls, const char* requirement) const;
  /// vec(out) = superop · vec(ρ), folded back into a density matrix of d_out.
  DensityMatrix apply_superop(const Matrix& superop, const State& state) const;
  /// The column-stacked output w (d_out^2 entries, else the index-mapping error) as the
  /// density matrix evolve returns.
  DensityMatrix folded(const Eigen::VectorXcd& w) const;
  static const std::vector<Matrix>& left_of(const QuantumChannel& c) { return c.m_left; }
  static const std::vector<Matrix>& right_of(const QuantumChannel& c) { return c.m_right; }

  std::vector<Matrix> m_left;
  std::vector<Matrix> m_right;
  size_t m_output_dim = 0;
  size_t m_input_dim = 0;
  int m_representation = 0;
};

class Kraus : public QuantumChannel {
 public:
  enum POS { LEFT = 0, RIGHT = 1 };

  Kraus();
  /// Operators of equal shape (else refused); a right list, when given and not empty,
  /// as long as the left one (else refused).
  explicit Kraus(const std::vector<Matrix>& left);
  explicit Kraus(const std::vector<Eigen::MatrixXcd>& left);
  Kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right);
  Kraus(const std::vector<Eigen::MatrixXcd>& left, const std::vector<Eigen::MatrixXcd>& right);
  explicit Kraus(const Matrix& op);
  explicit Kraus(const Eigen::MatrixXcd& op);
  explicit Kraus(const QuantumChannel& other);
  Kraus(const Kraus&) = default;
  Kraus& operator=(const Kraus&) = default;

  const std::vector<Matrix>& left() const { return m_left; }
  const std::vector<Matrix>& right() const { return m_right; }

  /// Operators of a Choi matrix: √λ-scaled eigenvectors when it is Hermitian (every λ
  /// above rounding; only the zero operator, d_out x d_in, when one is below -1e-4 or
  /// none is kept), else the singular-value pairs; appended to the lists. A matrix that
  /// holds an infinity or a NaN is refused with std::invalid_argument.
  void from_choi(const QuantumChannel& other);
  void from_superop(const QuantumChannel& other);
  void from_chi(const QuantumChannel& other);
  void from_ptm(const QuantumChannel& other);

  /// Into a channel without operators any operator (the dimensions follow it); else one of
  /// the channel's dimensions, on either side. The two lists may differ in length on the way; evolve and the conversions
  /// refuse a right list that is neither empty nor as long as the left one.
  void push_back(const Matrix& op, POS pos);
  void emplace_back(const Matrix& op, POS pos);
  void clear();
  /// Adds other's operators (same dimensions, else refused): the sum of the two maps.
  /// Where only one side has a right list, the other side's operators serve as its right
  /// operators (K alone acts as K ρ K†). A channel without operators is the zero map: it
  /// becomes other, with other's dimensions and both its lists; appended, it changes
  /// nothing. A refused call changes nothing.
  bool append(const Kraus& other);
  std::string to_string(bool line_breaks) const;

  DensityMatrix evolve(const State& state) const override;
  bool is_equal_with(const Kraus& other) const { return QuantumChannel::is_equal_with(other); }

 private:
  void take_lists(const std::vector<Matrix>& left, const std::vector<Matrix>& right);
  void extract_from_choi(const Matrix& choi);
};

class Choi : public QuantumChannel {
 public:
  explicit Choi(const QuantumChannel& other);
  Choi(const Choi&) = default;
  Choi& operator=(const Choi&) = default;
  void from_kraus(const QuantumChannel& other);
  void from_superop(const QuantumChannel& other);
  void from_chi(const QuantumChannel& other);
  void from_ptm(const QuantumChannel& other);
  DensityMatrix evolve(const State& state) const override;
  bool is_equal_with(const Choi& other) const { return QuantumChannel::is_equal_with(other); }
};

class SuperOp : public QuantumChannel {
 public:
  explicit SuperOp(const QuantumChannel& other);
  SuperOp(const SuperOp&) = default;
  SuperOp& operator=(const SuperOp&) = default;
  void from_kraus(const QuantumChannel& other);
  void from_choi(const QuantumChannel& other);
  void from_chi(const QuantumChannel& other);
  void from_ptm(const QuantumChannel& other);
  DensityMatrix evolve(const State& state) const override;
  bool is_equal_with(const SuperOp& other) const { return QuantumChannel::is_equal_with(other); }
};

class Chi : public QuantumChannel {
 public:
  explicit Chi(const QuantumChannel& other);
  Chi(const Chi&) = default;
  Chi& operator=(const Chi&) = default;
  void from_kraus(const QuantumChannel& other);
  void from_choi(const QuantumChannel& other);
  void from_superop(const QuantumChannel& other);
  void from_ptm(const QuantumChannel& other);
  DensityMatrix evolve(const State& state) const override;
  bool is_equal_with(const Chi& other) const { return QuantumChannel::is_equal_with(other); }
};

class PTM : public QuantumChannel {
 public:
  explicit PTM(const QuantumChannel& other);
  PTM(const PTM&) = default;
  PTM& operator=(const PTM&) = default;
  void from_kraus(const QuantumChannel& other);
  void from_choi(const QuantumChannel& other);
  void from_superop(const QuantumChannel& other);
  void from_chi(const QuantumChannel& other);
  DensityMatrix evolve(const State& state) const override;
  bool is_equal_with(const PTM& other) const { return QuantumChannel::is_equal_with(other); }
};

}  // namespace QuantumInformation
}  // namespace Tarvex3
