// JSON instruction list of programs in a chip's native operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "Core/Core.h"

using namespace Tarvex3;

namespace {

constexpr double kPi = 3.141592653589793;

ChipBackend backend() {
  ChipBackend b;
  b.echo_time = 10;
  b.rphi_time = 30;
  b.cz_time = 40;
  return b;
}

QProg measured(QProg prog, std::initializer_list<size_t> qubits) {
  size_t bit = 0;
  for (size_t q : qubits) prog.append_measure(QMeasure(Qubit(q), CBit(bit++)));
  return prog;
}

std::string failure(QProg prog, const ChipBackend& b = backend()) {
  try {
    prog.to_instruction(b, 1, false);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(Instruction, RphiThenCz) {
  QProg prog;
  prog.append_gate(RPHI(0, kPi / 2, 0)).append_gate(CZ(0, 1));
  prog = measured(prog, {0, 1});
  EXPECT_EQ(prog.to_instruction(backend(), 1, false),
            "[{\"RPhi\":[1,0.0,90.0,0]},{\"CZ\":[1,2,30]},{\"Measure\":[[1,2],70]}]");
  EXPECT_EQ(prog.total_time(), 70u);
}

// Scheduling cases: program, separate flag, group map, expected text.
struct ScheduleCase {
  const char* label;
  std::vector<QGate> gates;
  bool separate;
  std::map<std::pair<size_t, size_t>, int> groups;
  const char* json;
};

class InstructionSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(InstructionSchedule, Text) {
  const auto& c = GetParam();
  QProg prog;
  for (const auto& g : c.gates) prog.append_gate(g);
  ChipBackend b = backend();
  b.qubit_pair_map = c.groups;
  EXPECT_EQ(prog.to_instruction(b, 1, c.separate), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstructionSchedule,
    ::testing::Values(
        // Angles fold into [0, 360): -pi/2 -> 270, 3pi -> 180, 2pi -> 0.
        ScheduleCase{"angles", {RPHI(0, -kPi / 2, 3 * kPi), RPHI(1, 2 * kPi, 0)}, false, {},
                     "[{\"RPhi\":[1,180.0,270.0,0]},{\"RPhi\":[2,0.0,0.0,0]},{\"Measure\":[[],30]}]"},
        // One slot per gate on a qubit; a shared slot lasts once.
        ScheduleCase{"same_qubit", {RPHI(0, 0, 0), RPHI(0, 0, 0)}, false, {},
                     "[{\"RPhi\":[1,0.0,0.0,0]},{\"RPhi\":[1,0.0,0.0,30]},{\"Measure\":[[],60]}]"},
        // Without separation an RPHI joins the CZ slot its qubit is due in; with it, it moves on.
        ScheduleCase{"rphi_into_cz_slot", {CZ(0, 1), RPHI(2, 0, 0), RPHI(2, 0, 0)}, false, {},
                     "[{\"CZ\":[1,2,0]},{\"RPhi\":[3,0.0,0.0,0]},{\"RPhi\":[3,0.0,0.0,40]},{\"Measure\":[[],70]}]"},
        ScheduleCase{"rphi_separated", {CZ(0, 1), RPHI(2, 0, 0)}, true, {},
                     "[{\"CZ\":[1,2,0]},{\"RPhi\":[3,0.0,0.0,40]},{\"Measure\":[[],70]}]"},
        // CZ groups: different groups split, equal groups share, an ungrouped slot is not joined.
        ScheduleCase{"groups_differ", {CZ(0, 1), CZ(2, 3)}, true, {{{0, 1}, 1}, {{2, 3}, 2}},
                     "[{\"CZ\":[1,2,0]},{\"CZ\":[3,4,40]},{\"Measure\":[[],80]}]"},
        ScheduleCase{"groups_equal", {CZ(0, 1), CZ(2, 3)}, true, {{{0, 1}, 1}, {{2, 3}, 1}},
                     "[{\"CZ\":[1,2,0]},{\"CZ\":[3,4,0]},{\"Measure\":[[],40]}]"},
        ScheduleCase{"later_pair_ungrouped", {CZ(0, 1), CZ(2, 3)}, true, {{{0, 1}, 1}},
                     "[{\"CZ\":[1,2,0]},{\"CZ\":[3,4,0]},{\"Measure\":[[],40]}]"},
        ScheduleCase{"earlier_pair_ungrouped", {CZ(0, 1), CZ(2, 3)}, true, {{{2, 3}, 1}},
                     "[{\"CZ\":[1,2,0]},{\"CZ\":[3,4,40]},{\"Measure\":[[],80]}]"},
        // Reversed CZ qubits are written as given and looked up sorted.
        ScheduleCase{"reversed_cz", {CZ(1, 0), CZ(2, 3)}, true, {{{0, 1}, 1}, {{2, 3}, 2}},
                     "[{\"CZ\":[2,1,0]},{\"CZ\":[3,4,40]},{\"Measure\":[[],80]}]"},
        // A barrier aligns its qubits.
        ScheduleCase{"barrier", {RPHI(0, 0, 0), QGate(GateType::BARRIER, {0, 1}, {}), RPHI(1, 0, 0)}, false, {},
                     "[{\"RPhi\":[1,0.0,0.0,0]},{\"RPhi\":[2,0.0,0.0,30]},{\"Measure\":[[],60]}]"},
        // A daggered gate is written as its inverse: RPHI(-theta, phi); CZ and ECHO are their own.
        ScheduleCase{"dagger", {RPHI(0, kPi / 2, kPi / 4).dagger(), RPHI(1, 0, 0).dagger(), CZ(0, 1).dagger()},
                     false, {},
                     "[{\"RPhi\":[1,45.0,270.0,0]},{\"RPhi\":[2,0.0,0.0,0]},{\"CZ\":[1,2,30]},"
                     "{\"Measure\":[[],70]}]"},
        // IDLE durations are truncated; ECHO takes the echo time.
        ScheduleCase{"idle_and_echo", {IDLE(0, 25.9), ECHO(0)}, false, {},
                     "[{\"IDLE\":[1,25,0]},{\"ECHO\":[1,25]},{\"Measure\":[[],35]}]"}),
    [](const auto& info) { return std::string(info.param.label); });

// An empty program is an empty schedule: only the closing Measure entry.
TEST(Instruction, EmptyProgram) {
  QProg prog;
  prog.set_total_time(5);
  EXPECT_EQ(prog.to_instruction(backend(), 1, false), "[{\"Measure\":[[],0]}]");
  EXPECT_EQ(prog.total_time(), 0u);
}

TEST(Instruction, MeasurementsOnly) {
  QProg prog = measured(QProg(), {2, 0, 2});
  prog.set_total_time(99);
  EXPECT_EQ(prog.to_instruction(backend(), 1, false), "[{\"Measure\":[[1,3,3],0]}]");
  EXPECT_EQ(prog.total_time(), 0u);
}

TEST(Instruction, CircuitsAreFlattened) {
  QCircuit c;
  c.append_gate(RPHI(0, kPi, 0)).append_gate(CZ(0, 1));
  QProg prog(c);
  EXPECT_EQ(prog.to_instruction(backend(), 0, false),
            "[{\"RPhi\":[0,0.0,180.0,0]},{\"CZ\":[0,1,30]},{\"Measure\":[[],70]}]");
  // A daggered circuit runs backwards with each gate inverted.
  c.dagger_in_place();
  EXPECT_EQ(QProg(c).to_instruction(backend(), 0, false),
            "[{\"CZ\":[0,1,0]},{\"RPhi\":[0,0.0,180.0,40]},{\"Measure\":[[],70]}]");
  QCircuit quarter;
  quarter.append_gate(RPHI(0, kPi / 2, 0)).dagger_in_place();
  EXPECT_EQ(QProg(quarter).to_instruction(backend(), 0, false), "[{\"RPhi\":[0,0.0,270.0,0]},{\"Measure\":[[],30]}]");
}

// Each failure is a runtime_error and leaves total_time untouched.
TEST(Instruction, Failures) {
  QProg noisy;
  noisy.append_gate(RPHI(0, 0, 0)).append_karus(Karus({0}, {{1, 0, 0, 1}})).append_gate(H(0));
  EXPECT_EQ(failure(noisy), "prog_to_instruction: The input prog contains operations other than QGate and QMeasure");

  QProg hadamard;
  hadamard.append_gate(H(0)).append_karus(Karus({0}, {{1, 0, 0, 1}}));
  EXPECT_EQ(failure(hadamard), "to_instruction: The prog contains QGate other than RPHI and CZ");

  // Controls have no place in an entry: refused rather than written as targets.
  for (const QGate& g : {CZ(0, 1).control({2}), RPHI(0, 0.1, 0.2).control({1})}) {
    QProg controlled;
    controlled.append_gate(g);
    EXPECT_EQ(failure(controlled),
              "to_instruction: gate " + g.name() + " carries control qubits, which the instruction list cannot express");
  }

  // Every measurement is written at the end of the list: a gate after one on its qubit has no place.
  QProg gate_after = measured(QProg(), {1});
  gate_after.append_gate(RPHI(0, kPi, 0)).append_gate(CZ(0, 1));
  EXPECT_EQ(failure(gate_after), "to_instruction: gate CZ acts on qubit 1 after its measurement, but the "
                                 "instruction list measures every qubit at its end");

  auto node = std::make_shared<QIFNode>();
  node->cbits = {0};
  node->nodes = {RPHI(0, 0, 0)};
  EXPECT_EQ(failure(QProg::from_qprog_qifnode(node)),
            "prog_to_instruction: The input prog contains operations other than QGate and QMeasure");


  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // Non-finite angles and durations never reach a program: the gates refuse them.
    EXPECT_THROW(RPHI(0, 0.1, bad), std::runtime_error);
    EXPECT_THROW(QGate(GateType::IDLE, {0}, {bad}), std::invalid_argument);
  }
  QProg long_idle;
  long_idle.append_gate(QGate(GateType::IDLE, {0}, {1e12}));
  EXPECT_NE(failure(long_idle).find("does not fit"), std::string::npos);

  QProg overflow;
  ChipBackend slow = backend();
  slow.rphi_time = std::numeric_limits<int>::max();
  overflow.append_gate(RPHI(0, 0, 0)).append_gate(RPHI(0, 0, 0));
  EXPECT_EQ(failure(overflow, slow), "to_instruction: total duration does not fit the instruction format");
}
