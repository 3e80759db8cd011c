// The byte form from C++: exact round trips of a program and a noise model, and refusals of
// damaged bytes, which come from outside.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "Core/Core.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Utilities/Archive.h"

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
