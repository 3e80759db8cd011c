// The byte form from C++: exact round trips of a program and a noise model, and refusals of
// damaged bytes, which come from outside.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "Core/Core.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Utilities/Archive.h"
#include "Transpiler/DAGQCircuit.h"

using namespace Tarvex3;

namespace {

QProg sample_prog() {
  QCircuit inner;
  inner.append_gate(RY(0, 0.1 + 0.2)).append_gate(CNOT(0, 1));
  inner.dagger_in_place();
  QProg p(4);
  p.append_gate(H(0)).append_circuit(inner.control({3})).append_gate(RZ(2, std::nextafter(1.0, 2.0)));
  QMeasure m{Qubit(1), CBit(0)};
  m.set_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
  p.append_measure(m);
  p.append_karus(Karus({2}, {{1, 0, 0, std::sqrt(0.5)}, {0, std::sqrt(0.5), 0, 0}}));
  return p;
}

}  // namespace

TEST(Archive, ProgramComesBackBitForBit) {
  const QProg p = sample_prog();
  const std::string bytes = to_bytes(p);
  const QProg back = from_bytes<QProg>(bytes);
  EXPECT_EQ(back.name(), p.name());
  EXPECT_EQ(back.qubits(), p.qubits());
  EXPECT_EQ(back.nuvrelir(20), p.nuvrelir(20));
  const auto ga = p.gate_operations(), gb = back.gate_operations();
  ASSERT_EQ(ga.size(), gb.size());
  for (size_t i = 0; i < ga.size(); ++i) EXPECT_TRUE(ga[i] == gb[i]) << i;
  EXPECT_EQ(to_bytes(back), bytes);
}

TEST(Archive, NoiseModelKeepsItsTables) {
  NoiseModel n;
  n.add_all_qubit_quantum_error(depolarizing_error(0.01), GateType::H);
  n.add_quantum_error(amplitude_damping_error(0.2), GateType::CNOT, {0, 1, 2});
  n.add_read_out_error({{0.97, 0.03}, {0.1, 0.9}}, 1);
  const NoiseModel back = from_bytes<NoiseModel>(to_bytes(n));
  EXPECT_EQ(back.single_error_tuples().size(), n.single_error_tuples().size());
  EXPECT_EQ(back.double_error_tuples().size(), n.double_error_tuples().size());
  EXPECT_EQ(back.read_out_errors(), n.read_out_errors());
  ASSERT_NE(back.errors_of(GateType::CNOT, {2, 0}), nullptr);
  EXPECT_EQ(back.errors_of(GateType::CNOT, {2, 0})->front().m_karus_matrices,
            n.errors_of(GateType::CNOT, {2, 0})->front().m_karus_matrices);
}

TEST(Archive, DamagedBytesAreRefused) {
  const std::string bytes = to_bytes(sample_prog());
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_THROW(from_bytes<QProg>(bytes.substr(0, n)), ArchiveError) << n;
  EXPECT_THROW(from_bytes<QProg>(bytes + '\0'), ArchiveError);
  EXPECT_THROW(from_bytes<QCircuit>(bytes), ArchiveError);  // another type's bytes
}

namespace {

DAGQCircuit sample_dag() {
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(RZ(1, 0.1 + 0.2)).append_gate(CNOT(1, 2)).append_gate(X(2));
  DAGQCircuit d = dag_from_qcircuit(c);
  d.build();
  d.remove_vertex(2);                    // a gap in the node numbers, its edges bridged
  d.insert(0, {T(0)});                   // a node numbered past the gap, placed second
  d.m_mapping = {{0, 4}, {1, 3}, {2, 5}};
  return d;
}

}  // namespace

TEST(Archive, DagKeepsNumbersGapsAndEdgeOrder) {
  const DAGQCircuit d = sample_dag();
  const std::string bytes = to_bytes(d);
  const DAGQCircuit back = from_bytes<DAGQCircuit>(bytes);
  EXPECT_EQ(back.nodes(), d.nodes());
  EXPECT_EQ(back.edges(), d.edges());
  EXPECT_EQ(back.node_count(), d.node_count());
  EXPECT_EQ(back.m_mapping, d.m_mapping);
  EXPECT_EQ(to_bytes(back), bytes);
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_THROW(from_bytes<DAGQCircuit>(bytes.substr(0, n)), ArchiveError);
}

TEST(Archive, DagWhoseEdgesCouldLoopOrDangleIsRefused) {
  // Edges come from the bytes: one against the node order could make a cycle that a walk
  // of the graph never leaves, one listed at a single end would dangle once a node goes.
  const std::vector<std::pair<const char*, void (*)(DAGQCircuit&)>> cases = {
      {"against the node order", [](DAGQCircuit& d) { d.add_edge(size_t{4}, size_t{1}); }},
      {"against the node order", [](DAGQCircuit& d) { d.add_edge(size_t{0}, size_t{0}); }},
      {"one of its ends only", [](DAGQCircuit& d) { d.node(0)->post_nodes.push_back(d.node(4)); }},
      {"one of its ends only", [](DAGQCircuit& d) { d.node(4)->pre_nodes.push_back(d.node(0)); }},
  };
  for (const auto& [words, damage] : cases) {
    DAGQCircuit d = sample_dag();
    damage(d);
    try {
      from_bytes<DAGQCircuit>(to_bytes(d));
      ADD_FAILURE() << words;
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
  }
}
