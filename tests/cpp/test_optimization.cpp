// Tensor-product test and split used by block resynthesis; the text keys of commutation
// cancellation.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "Core/Core.h"
#include "gate_unitary.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/TwoQubitDecomposition.h"

using namespace Tarvex3;
using cd = std::complex<double>;

namespace {
Eigen::Matrix2cd m2(cd a, cd b, cd c, cd d) {
  Eigen::Matrix2cd m;
  m << a, b, c, d;
  return m;
}
}  // namespace

TEST(TensorProduct, RecognisesProductsOnly) {
  Eigen::Matrix4cd cz = Eigen::Matrix4cd::Identity();
  cz(3, 3) = -1;
  Eigen::Matrix4cd swap = Eigen::Matrix4cd::Zero();
  swap(0, 0) = swap(1, 2) = swap(2, 1) = swap(3, 3) = 1;
  const Eigen::Matrix2cd h = m2(1, 1, 1, -1) / std::sqrt(2.0);
  const Eigen::Matrix2cd t = m2(1, 0, 0, std::polar(1.0, 0.785398163397448));
  EXPECT_TRUE(is_tensor_product(Eigen::Matrix4cd::Identity()));
  EXPECT_TRUE(is_tensor_product(kron2(h, t)));
  EXPECT_FALSE(is_tensor_product(cz));
  EXPECT_FALSE(is_tensor_product(swap));
  EXPECT_FALSE(is_tensor_product(Eigen::Matrix4cd::Zero()));
}

TEST(TensorProduct, SplitGivesUnitDeterminantLowFactor) {
  const cd i(0, 1);
  const Eigen::Matrix2cd x = m2(0, 1, 1, 0), z = m2(1, 0, 0, -1);
  const Eigen::Matrix2cd h = m2(1, 1, 1, -1) / std::sqrt(2.0);
  const Eigen::Matrix2cd ry = m2(std::cos(0.35), -std::sin(0.35), std::sin(0.35), std::cos(0.35));
  // X (x) Z has a zero top-left block, so the split starts from the top-right one.
  Eigen::Matrix2cd A, B;
  decomposeTensorProduct(kron2(x, z), A, B);
  EXPECT_TRUE(A.isApprox(i * x, 1e-12));
  EXPECT_TRUE(B.isApprox(-i * z, 1e-12));
  for (const auto& [a, b] : {std::pair{h, ry}, std::pair{ry, x}, std::pair{Eigen::Matrix2cd(i * z), h}}) {
    decomposeTensorProduct(kron2(a, b), A, B);
    EXPECT_TRUE(kron2(A, B).isApprox(kron2(a, b), 1e-12));
    EXPECT_NEAR(std::abs(B.determinant() - 1.0), 0.0, 1e-12);
  }
}

// A block only near a product splits into factors as near it: every root of a block keeps
// the sign nearer that block, though no block meets a fixed relative precision. The
// factors' second rows and columns make the off-reference blocks count.
TEST(TensorProduct, NearProductSplitsAsNearAsItIs) {
  const Eigen::Matrix2cd x = m2(0, 1, 1, 0), y = m2(0, cd(0, -1), cd(0, 1), 0), z = m2(1, 0, 0, -1);
  const Eigen::Matrix2cd h = m2(1, 1, 1, -1) / std::sqrt(2.0);
  const Eigen::Matrix2cd ry = m2(std::cos(0.35), -std::sin(0.35), std::sin(0.35), std::cos(0.35));
  const Eigen::Matrix2cd u = U4(0, 0.2, 0.3, 0.9, 1.7).matrix(true);
  const Eigen::Matrix4cd zy = kron2(z, y);
  for (const auto& [a, b] : {std::pair{Eigen::Matrix2cd(x * h), u}, std::pair{u, Eigen::Matrix2cd(x * ry)},
                             std::pair{ry, h}}) {
    for (double d : {1e-12, 1e-10, 1e-8, 1e-6}) {
      // exp(-i d Z(x)Y): (Z(x)Y)^2 = I.
      const Eigen::Matrix4cd U =
          kron2(a, b) * (std::cos(d) * Eigen::Matrix4cd::Identity() - cd(0, std::sin(d)) * zy);
      Eigen::Matrix2cd A, B;
      decomposeTensorProduct(U, A, B);
      EXPECT_LE((kron2(A, B) - U).cwiseAbs().maxCoeff(), 4 * d + 1e-14) << d;
    }
  }
}

TEST(CommutationKeys, Texts) {
  EXPECT_EQ(block_index_map_key("CNOT", 12, 3), "CNOT12qubit_wire3");
  EXPECT_EQ(block_index_map_key("H", -1, 0), "H-1qubit_wire0");
  EXPECT_EQ(cancellation_map_key(H(3), 0, 1, -1), "Hq3,1,-1");
  EXPECT_EQ(cancellation_map_key(CNOT(0, 1), 7, 2, 0), "CNOTq0q1,2,0");
}

TEST(OptimizationLevels, PostPassSkipsAPlacedCircuitWithoutMapping) {
  QCircuit c;
  c.append_gate(CNOT(0, 1));
  c.append_gate(CNOT(0, 1));
  const TranspilationParameter level2({}, "default", "default", "default", "default", "default", "default", 2, {});
  struct Case {
    const char* name;
    bool placed;
    size_t left;
  };
  // The pre pass always resynthesises (the block of two CNOTs vanishes); any other name
  // skips a placed circuit without mapping. Both build the edges first: an unplaced DAG
  // here has none, as after routing or at the head of a caller's list.
  for (const Case& k : {Case{"post", true, 2}, Case{"Pre", true, 2}, Case{"pre", true, 0}, Case{"post", false, 0},
                        Case{"pre", false, 0}}) {
    DAGQCircuit dag = dag_from_qcircuit(c);
    if (k.placed) dag.build();
    dag.m_layout_found = k.placed;
    OptimizationPass(k.name, 1).operate(dag, level2);
    EXPECT_EQ(dag.get_num_gates(), k.left) << k.name << " " << k.placed;
  }
}

// Level 1 cancels CNOT pairs along edges it builds itself: a DAG straight from a circuit
// has none, as after routing or at the head of a caller's list.
TEST(OptimizationLevels, LevelOneCancelsPairsOnADagWithoutEdges) {
  const TranspilationParameter level1({}, "default", "default", "default", "default", "default", "default", 1, {});
  struct Case {
    std::vector<QGate> gates;
    size_t left;
  };
  const Case cases[] = {
      {{CNOT(0, 1), CNOT(0, 1)}, 0},
      {{CNOT(0, 1), CNOT(0, 1), CNOT(0, 1)}, 1},
      {{CNOT(0, 1), CNOT(1, 0)}, 2},              // the other way round: no pair
      {{CNOT(0, 1), CNOT(2, 3), CNOT(0, 1)}, 1},  // apart in the list, adjacent on their qubits
      {{CNOT(0, 1), CNOT(1, 2), CNOT(0, 1)}, 3},  // a gate between them on qubit 1
  };
  for (const char* name : {"pre", "post"})
    for (const Case& c : cases) {
      QCircuit circuit;
      for (const QGate& g : c.gates) circuit.append_gate(g);
      DAGQCircuit dag = dag_from_qcircuit(circuit);
      OptimizationPass(name, 1).operate(dag, level1);
      EXPECT_EQ(dag.get_num_gates(), c.left) << name << " " << c.gates.size();
    }
}

// Level-1 fusion drops a run only when its product is a scalar to rounding: a rotation
// by a micro-radian stays, and a dropped run's phase reaches the next run on its qubit,
// so the circuit keeps its matrix, global phase included.
TEST(OneQubitFusion, DropsOnlyScalarRunsAndKeepsTheirPhase) {
  const double pi = 3.14159265358979323846;
  struct Case {
    std::vector<QGate> gates;
    size_t left;
  };
  const Case cases[] = {
      {{RZ(0, 1e-6)}, 1},
      {{RX(0, 2e-6), CNOT(0, 1), RY(1, 1e-6)}, 3},
      {{Z(0), Z(0), S(1), S(1).dagger()}, 0},
      {{RZ(0, pi), RZ(0, pi), CNOT(0, 1), H(0)}, 2},
      {{RY(0, 2 * pi), CNOT(0, 1), T(0), CNOT(1, 0), RX(0, 4 * pi), CNOT(0, 1), X(0), X(0), H(0)}, 5},
  };
  for (const Case& c : cases) {
    QCircuit circuit;
    for (const QGate& g : c.gates) circuit.append_gate(g);
    DAGQCircuit dag = dag_from_qcircuit(circuit);
    OptimizationPass("pre", 1).merge_q1_gate(dag);
    const std::vector<QGate> out = dag.gate_list();
    EXPECT_EQ(out.size(), c.left) << c.gates.size();
    EXPECT_LE((unitary_of(out, 2) - unitary_of(c.gates, 2)).cwiseAbs().maxCoeff(), 1e-14) << c.gates.size();
  }
}
