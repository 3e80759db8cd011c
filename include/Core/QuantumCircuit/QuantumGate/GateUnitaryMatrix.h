#pragma once
// Unitary matrices of every gate kind. Row and column numbers are basis-state numbers;
// in the 4x4 tables the control of CNOT/CU is the more significant bit and RZX has Z on
// the less significant bit. Which qubit each bit stands for is fixed by
// get_unitary_matrix_order (ascending qubit index, smallest = bit 0).
#include <Eigen/Dense>
#include <array>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3 {

class QGate;

namespace GateUnitaryMatrix {

const Eigen::Matrix2cd& P0();
const Eigen::Matrix2cd& P1();
const Eigen::Matrix2cd& I();
const Eigen::Matrix2cd& X();
const Eigen::Matrix2cd& Y();
const Eigen::Matrix2cd& Z();
const Eigen::Matrix2cd& X1();
const Eigen::Matrix2cd& Y1();
const Eigen::Matrix2cd& Z1();
const Eigen::Matrix2cd& H();
const Eigen::Matrix2cd& T();
const Eigen::Matrix2cd& T_DAGGER();
const Eigen::Matrix2cd& S();
const Eigen::Matrix2cd& S_DAGGER();
const Eigen::Matrix4cd& P00();
const Eigen::Matrix4cd& P11();
const Eigen::Matrix4cd& CZ();
const Eigen::Matrix4cd& CNOT();
const Eigen::Matrix4cd& MS();
const Eigen::Matrix4cd& SWAP();
const Eigen::Matrix4cd& ISWAP();
const Eigen::Matrix4cd& SQISWAP();
const Eigen::MatrixXcd& TOFFOLI();

Eigen::Matrix2cd P(double theta);
Eigen::Matrix2cd U1(double theta);
Eigen::Matrix2cd RX(double theta);
Eigen::Matrix2cd RY(double theta);
Eigen::Matrix2cd RZ(double theta);
Eigen::Matrix2cd RPHI(double theta, double phi);
Eigen::Matrix2cd U2(double phi, double lambda);
Eigen::Matrix2cd U3(double theta, double phi, double lambda);
Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta);
Eigen::Matrix4cd CP(double theta);
Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta);
Eigen::Matrix4cd RXX(double theta);
Eigen::Matrix4cd RYY(double theta);
Eigen::Matrix4cd RZZ(double theta);
Eigen::Matrix4cd RZX(double theta);

/// Number of real parameters a kind reads (0 for kinds without parameters).
size_t parameter_count(GateType type);

/// Matrix of a kind from its parameters alone.
Eigen::MatrixXcd get_unitary_matrix(GateType type, std::vector<double> params);
/// Matrix of a gate over its targets in ascending qubit order (smallest = bit 0),
/// controls not included.
Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, std::vector<double> params);

/// Renumbers the bits of a matrix: bit b of `m` belongs to qubit `bit_qubits[b]`; the
/// result has the qubits in ascending order, the smallest as bit 0.
Eigen::MatrixXcd reorder_to_ascending(const Eigen::MatrixXcd& m, const std::vector<size_t>& bit_qubits);

/// Basis-index permutations of two and three qubits, built once.
class SingletonPermutation {
 public:
  static const SingletonPermutation& get_instance();
  const std::array<int, 4>& two_qubit_swap() const { return m_two; }
  const std::array<std::array<int, 8>, 5>& three_qubit() const { return m_three; }

 private:
  SingletonPermutation();
  std::array<int, 4> m_two;
  std::array<std::array<int, 8>, 5> m_three;
};

}  // namespace GateUnitaryMatrix

namespace GateUnitaryMatrixUtils {

/// [[1,0,0,0],[0,1,0,0],[0,0,u00,u01],[0,0,u10,u11]]: u on bit 0 when bit 1 is set.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u);
/// u on bit 1 when bit 0 is set.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u);
/// Matrix over controls and targets (ascending qubit order) applying u to the targets
/// when every control is 1. u is indexed over the targets in ascending order.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets);
std::vector<std::string> generateBinarySeries(const std::string& pattern);
void generateCombinations(std::string text, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out);

}  // namespace GateUnitaryMatrixUtils
}  // namespace Tarvex3
