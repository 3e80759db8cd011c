#include "information/Unitary.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

namespace Tarvex3 {
namespace QuantumInformation {

void Unitary::evolve_cols(QProg& prog, const std::vector<std::complex<double>>& input,
                          std::vector<std::complex<double>>& output) {
  CPUQVM<double> qvm;
  qvm.init_state(input);
  qvm.run(prog, 1, NoiseModel());
  output = qvm.result().state;
}

Unitary::Unitary(const QCircuit& circuit, State::SystemType) {
  const std::vector<size_t> qubits = circuit.qubits();
  const size_t x = qubits.empty() ? 0 : *std::max_element(qubits.begin(), qubits.end()) + 1;
  if (x > kMaxUnitaryQubits)
    throw std::length_error("Unitary: a circuit on " + std::to_string(x) + " qubits needs a 2^" + std::to_string(x) +
                            " x 2^" + std::to_string(x) + " matrix; at most " + std::to_string(kMaxUnitaryQubits) +
                            " qubits are supported");
  const size_t n = size_t(1) << x;
  m_matrix = Eigen::MatrixXcd::Zero(n, n);
  if (x == 0) {
    m_matrix(0, 0) = 1;
    return;
  }

  // Columns are independent simulations: a few workers take them in turn, each with
  // its own simulator. No column draws random numbers (circuits hold no measurements).
  // Fuse once here rather than in every column's run.
  const QProg prog = x > kRunFusionQubits ? prepare_large_program(QProg(circuit)) : QProg(circuit);
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(n);
  auto worker = [&] {
    QProg local(prog);
    std::vector<std::complex<double>> input(n), output;
    for (size_t j; (j = next.fetch_add(1)) < n;) {
      try {
        std::fill(input.begin(), input.end(), std::complex<double>(0));
        input[j] = 1;
        evolve_cols(local, input, output);
        if (output.size() != n) throw std::out_of_range("Unitary: column " + std::to_string(j) + " has the wrong size");
        for (size_t i = 0; i < n; ++i) m_matrix(i, j) = output[i];
      } catch (...) {
        errors[j] = std::current_exception();
      }
    }
  };
  const size_t threads = std::min<size_t>({n, std::max(1u, std::thread::hardware_concurrency()), 8});
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& th : pool) th.join();
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace QuantumInformation

Eigen::MatrixXcd QCircuit::matrix() const {
  return QuantumInformation::Unitary(*this, QuantumInformation::State::Q2Q1Q0).to_eigen();
}

}  // namespace Tarvex3
