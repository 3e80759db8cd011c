#include "information/Unitary.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "Core/Noise/NoiseModel.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Parallel.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "DenseEvolution.h"

namespace Tarvex3 {
namespace QuantumInformation {

void require_dense_matrix_qubits(size_t qubits, const std::string& subject) {
  if (qubits <= kMaxUnitaryQubits) return;
  const std::string q = std::to_string(qubits);
  throw std::length_error(subject + " on " + q + " qubits needs a 2^" + q + " x 2^" + q + " matrix; at most " +
                          std::to_string(kMaxUnitaryQubits) + " qubits are supported");
}

void Unitary::evolve_cols(QProg& prog, const std::vector<std::complex<double>>& input,
                          std::vector<std::complex<double>>& output) {
  CPUQVM<double> qvm;
  qvm.set_large_program_step(false);  // the caller prepared the program once for all columns
  qvm.init_state(input);
  qvm.run(prog, 1, NoiseModel());
  output = qvm.result().state;
}

Eigen::MatrixXcd circuit_unitary(const UnitaryView& view) {
  const QCircuit& circuit = view.circuit();
  const size_t x = view.span();
  require_dense_matrix_qubits(x, "Unitary: a circuit");
  const size_t n = size_t(1) << x;
  if (x == 0) return Eigen::MatrixXcd::Identity(1, 1);
  // Two engines apply a circuit here. The dense column kernels take all columns at once
  // (U† = I G_1† ... G_T†, each gate combining a group of columns; a gate on more than
  // eight targets by BLAS products of strips of them) and serve whenever every gate has a
  // dense matrix or changes nothing (barriers, ECHO, IDLE): no simulator, no per-column
  // replay. Kinds without a dense matrix need the simulator, one run per column; above
  // kRunFusionQubits qubits the transpile-and-fuse step rewrites the circuit once first,
  // since every column replays it whole.
  Eigen::MatrixXcd adjoint = Eigen::MatrixXcd::Identity(Eigen::Index(n), Eigen::Index(n));
  if (apply_circuit_adjoint_on_right(circuit, adjoint)) return adjoint.adjoint();

  // Columns are independent simulations: a few workers take them in turn, each with
  // its own simulator. No column draws random numbers (the view refused measurements).
  // Fuse once here rather than in every column's run.
  Eigen::MatrixXcd u = Eigen::MatrixXcd::Zero(Eigen::Index(n), Eigen::Index(n));
  const QProg prog = x > kRunFusionQubits ? prepare_large_program(QProg(circuit)) : QProg(circuit);
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(n);
  const int threads = in_parallel_job() ? 1 : int(std::min<size_t>({n, size_t(get_num_threads()), 8}));
  // Several column workers make the columns the parallel job: their kernels stay on
  // the worker's thread.
  parallel_workers(threads, [&](int) {
    QProg local(prog);
    std::vector<std::complex<double>> input(n), output;
    // After an interrupt the columns not yet taken are left alone.
    for (size_t j; !interrupt_requested() && (j = next.fetch_add(1)) < n;) {
      try {
        std::fill(input.begin(), input.end(), std::complex<double>(0));
        input[j] = 1;
        Unitary::evolve_cols(local, input, output);
        if (output.size() != n) throw std::out_of_range("Unitary: column " + std::to_string(j) + " has the wrong size");
        std::copy(output.begin(), output.end(), u.col(Eigen::Index(j)).data());
      } catch (...) {
        errors[j] = std::current_exception();
      }
    }
  });
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  return u;
}

Unitary::Unitary(const QCircuit& circuit, State::SystemType) {
  const UnitaryView view(circuit, "Unitary");
  // The product of a projector's matrix with the others' is no unitary; QCircuit::matrix
  // gives that product.
  if (const QGate* projector = find_gate_of_kind_if(circuit, is_projector)) {
    std::string qubits;
    for (size_t q : projector->target_qubits()) qubits += (qubits.empty() ? "" : ", ") + std::to_string(q);
    throw std::invalid_argument("Unitary: the circuit holds a projector, " + projector->name() + " on qubit" +
                                (projector->target_qubits().size() > 1 ? "s " : " ") + qubits +
                                ", which is not unitary; QCircuit.matrix() gives the product of the gates' matrices");
  }
  m_kind = MatrixKind::SQUARE;
  m_data = circuit_unitary(view);
}

namespace {
[[noreturn]] void refuse_list(const std::string& requirement, const std::string& problem) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> : Unitary Unitary::Unitary\n"
     << "\t<Requirement>: " << requirement << "\n"
     << "\t<Problem>:" << problem << "\n";
  throw std::invalid_argument(ss.str());
}

void check_list(const std::vector<size_t>& list) {
  if (list.empty()) {
    std::ostringstream ss;
    ss << "\nError: " << "\t<Code Pos> : Unitary Unitary::Unitary\n"
       << "\t<Requirement>: The input all_qbits_with_order.size() shuldn't be 0.\n"
       << "\t<Problem>:Here, all_qbits_with_order.size() == 0.\n";
    throw std::runtime_error(ss.str());
  }
  std::set<size_t> seen;
  for (size_t q : list)
    if (!seen.insert(q).second)
      refuse_list("The input all_qbits_with_order shouldn't repeat a qubit.",
                  "Here, qubit " + std::to_string(q) + " is listed twice.");
}

bool supported_type(GateType t) { return has_dense_matrix(t) || t == GateType::BARRIER; }

// `own` over the targets (first = most significant) lifted to the controls followed by
// the targets: the identity except on the block where every control is 1.
Eigen::MatrixXcd controlled(const Eigen::MatrixXcd& own, size_t controls) {
  const Eigen::Index block = own.rows();
  const Eigen::Index d = block << controls;
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(d, d);
  m.bottomRightCorner(block, block) = own;
  return m;
}

void adopt(Matrix& target, Matrix source) {
  target = std::move(source);
  target.set_kind(MatrixKind::SQUARE);
}
}  // namespace

Unitary::Unitary(std::vector<size_t> all_qbits_with_order, const QGate& gate, State::SystemType type) {
  check_list(all_qbits_with_order);
  adopt(*this, from_gate(all_qbits_with_order, gate, type));
}

Unitary::Unitary(std::vector<size_t> all_qbits_with_order, const QCircuit& circuit, State::SystemType type) {
  check_list(all_qbits_with_order);
  adopt(*this, from_circuit(all_qbits_with_order, circuit, type));
}

size_t Unitary::get_circuit_max_qbit_idx(const QCircuit& circuit) {
  size_t largest = 0;
  for (const auto& mark : circuit.control_marks())
    for (size_t q : mark.controls) largest = std::max(largest, q);
  for (const QCircuitOperation& op : circuit.operations()) {
    if (const QGate* g = std::get_if<QGate>(&op)) {
      for (size_t q : g->targets_ref()) largest = std::max(largest, q);
      for (size_t q : g->controls_ref()) largest = std::max(largest, q);
    } else if (const QCircuit* c = std::get_if<QCircuit>(&op)) {
      largest = std::max(largest, get_circuit_max_qbit_idx(*c));
    } else {
      throw std::runtime_error("\nError: \t<Code Pos> : Unitary Unitary::get_circuit_qbit_idxs_\n");
    }
  }
  return largest;
}

Matrix Unitary::matrix_from_gate(const QGate& gate) const {
  const Eigen::MatrixXcd m = gate.matrix(false);
  Matrix result(m);
  result.set_kind(MatrixKind::IDENTITY);
  return result;
}

Matrix Unitary::toffoli_matrix() const {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(8, 8);
  m(6, 6) = m(7, 7) = 0;
  m(6, 7) = m(7, 6) = 1;
  Matrix result(m);
  result.set_kind(MatrixKind::IDENTITY);
  return result;
}

Matrix Unitary::from_gate(std::vector<size_t>& all_qbits_with_order, const QGate& gate, State::SystemType) const {
  const std::vector<size_t> qubits = gate.qubits();
  const std::unordered_set<size_t> listed(all_qbits_with_order.begin(), all_qbits_with_order.end());
  for (size_t q : qubits)
    if (!listed.count(q)) {
      std::ostringstream ss;
      ss << "\nError:\n" << "\t<Code Pos>Unitary Unitary::from_gate\n"
         << "\t<Requstment>qgate's qbits must be in all_qbits_with_order.\n"
         << "\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n";
      throw std::runtime_error(ss.str());
    }
  if (!supported_type(gate.gate_type())) {
    std::ostringstream ss;
    ss << "\nError: " << "\t<Code Pos> : Unitary Unitary::from_gate\n"
       << "\t<Problem>:Don't support the GateType with enum val :" << int(gate.gate_type()) << "\n";
    throw std::runtime_error(ss.str());
  }
  if (std::set<size_t>(qubits.begin(), qubits.end()).size() != qubits.size())
    refuse_list("A gate's controls and targets should be distinct qubits.", "Here, " + gate.name() + " repeats a qubit.");

  Eigen::MatrixXcd own;
  if (gate.gate_type() == GateType::BARRIER) {
    const Eigen::Index d = Eigen::Index(1) << qubits.size();
    own = Eigen::MatrixXcd::Identity(d, d);
  } else {
    own = gate.gate_type() == GateType::TOFFOLI ? toffoli_matrix().dense() : matrix_from_gate(gate).dense();
    own = controlled(own, gate.control_qubits().size());
    if (gate.is_dagger()) own.adjointInPlace();
  }
  return Matrix::convert(Matrix(own), qubits, all_qbits_with_order);
}

Matrix Unitary::from_circuit(std::vector<size_t>& all_qbits_with_order, const QCircuit& circuit,
                             State::SystemType type) const {
  if (all_qbits_with_order.empty()) {
    std::ostringstream ss;
    ss << "\nError:\n" << "\t<Code Pos>Unitary Unitary::from_circuit\n"
       << "\t<Requstment>all_qbits_with_order.size() shuldn't be 0\n"
       << "\t<Problem>Here,all_qbits_with_order.size() == 0.\n";
    throw std::runtime_error(ss.str());
  }
  // The flattened gates carry the dagger and control marks of the circuit and of every
  // sub-circuit, in the order they act.
  const std::vector<QGate> gates = circuit.gate_operations(false);
  if (gates.empty()) {
    const size_t d = checked_pow2(all_qbits_with_order.size(), "unitary");
    check_matrix_size(d, d);
    Matrix identity(Eigen::MatrixXcd::Identity(Eigen::Index(d), Eigen::Index(d)));
    return identity;
  }
  Matrix acc = from_gate(all_qbits_with_order, gates[0], type);
  for (size_t k = 1; k < gates.size(); ++k)
    acc = from_gate(all_qbits_with_order, gates[k], type).matrix_multply_on_left(acc);
  return acc;
}

}  // namespace QuantumInformation

Eigen::MatrixXcd QCircuit::matrix() const {
  return QuantumInformation::circuit_unitary(UnitaryView(*this, "matrix"));
}

}  // namespace Tarvex3
