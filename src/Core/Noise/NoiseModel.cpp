#include "Core/Noise/NoiseModel.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"
#include "Core/Utilities/Tools/Utils.h"

namespace Tarvex3 {

namespace {

// A gate kind takes errors of its own width: found out when the error is added rather
// than at run time, when the first noisy gate is written.
void require_error_fits(GateType type, const QuantumError& error) {
  if (is_single_gate(type) && error.m_qubit_num != 1)
    throw std::invalid_argument("a one-qubit gate kind takes a one-qubit error, got a " +
                                std::to_string(error.m_qubit_num) + "-qubit error");
  if (is_double_gate(type) && error.m_qubit_num != 1 && error.m_qubit_num != 2)
    throw std::invalid_argument("a two-qubit gate kind takes a one- or two-qubit error, got a " +
                                std::to_string(error.m_qubit_num) + "-qubit error");
}

// The setters of one width refuse a kind of the other (or of none) in one wording.
void require_kind_width(GateType type, bool one_qubit, const char* who) {
  if (one_qubit ? is_single_gate(type) : is_double_gate(type)) return;
  throw ArgumentError(std::string(who) + ": " + gate_name_of(type) + " is not a " +
                      (one_qubit ? "one" : "two") + "-qubit gate kind");
}

[[noreturn]] void refuse_one_qubit_pair() { throw ArgumentError("double gate error at least 2 qubits."); }

// The qubits a call names, ascending. A qubit named twice is refused, as a gate refuses
// it among its qubits and a kind named twice is refused.
std::vector<int> named_qubits(const std::vector<size_t>& qubits) {
  if (const std::string repeat = repeated_qubit_message(qubits, "noise model qubits"); !repeat.empty())
    throw ArgumentError(repeat);
  std::vector<int> out;
  out.reserve(qubits.size());
  for (size_t q : qubits) out.push_back(noise_model_qubit(q));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A two-qubit call stores an error for each pair of its qubits, n (n - 1) / 2 for n
// qubits: a list whose pairs cannot fit in memory is refused before any is stored.
void require_pairs_fit(const std::vector<int>& named) {
  const size_t n = named.size();
  if (n < 2) return;
  const size_t pairs = n % 2 == 0 ? n / 2 * (n - 1) : (n - 1) / 2 * n;
  require_allocatable(pairs, sizeof(DoubleQubitErrorTuple) + sizeof(QuantumError), "noise model qubit pairs");
}

// A gate's qubit as a lookup key: one past the int range matches no tuple of its own
// (the model could not have stored one), only the wildcard.
int lookup_key(size_t q) { return q > static_cast<size_t>(INT_MAX) ? -2 : static_cast<int>(q); }

// The place a tuple stands for; -1 first is the wildcard of its kind.
std::pair<int, int> place(const SingleQubitErrorTuple& t) { return {t.qubit, t.qubit}; }
std::pair<int, int> place(const DoubleQubitErrorTuple& t) { return {t.first, t.second}; }

// A place as one key: both qubits' 32 bits, the wildcard's -1 included.
uint64_t place_key(int first, int second) {
  return (uint64_t{static_cast<uint32_t>(first)} << 32) | static_cast<uint32_t>(second);
}
constexpr int kWildcard = -1;

}  // namespace

int noise_model_qubit(size_t qubit) {
  if (qubit > static_cast<size_t>(INT_MAX))
    throw ArgumentError("qubit " + std::to_string(qubit) + " is past the largest qubit a noise model can name (" +
                        std::to_string(INT_MAX) + ")");
  return static_cast<int>(qubit);
}

int noise_model_tuple_qubit(long long qubit, const char* name) {
  if (qubit < -1)
    throw ArgumentError(std::string(name) + " is " + std::to_string(qubit) +
                        ": a qubit number, or -1 for every qubit");
  return qubit == -1 ? -1 : noise_model_qubit(static_cast<size_t>(qubit));
}

template <class Tuple>
void ErrorTupleTable<Tuple>::add(Tuple fresh, const QuantumError& error) {
  Kind& kind = m_kinds[fresh.gate_type];
  const auto [first, second] = place(fresh);
  if (first == kWildcard) {
    for (size_t at : kind.positions) m_tuples[at].errors.push_back(error);
    if (kind.at.count(place_key(kWildcard, kWildcard))) return;
  } else if (const auto own = kind.at.find(place_key(first, second)); own != kind.at.end()) {
    m_tuples[own->second].errors.push_back(error);
    return;
  } else if (const auto every = kind.at.find(place_key(kWildcard, kWildcard)); every != kind.at.end()) {
    fresh.errors = m_tuples[every->second].errors;
  }
  fresh.errors.push_back(error);
  kind.at.emplace(place_key(first, second), m_tuples.size());
  kind.positions.push_back(m_tuples.size());
  m_tuples.push_back(std::move(fresh));
}

template <class Tuple>
void ErrorTupleTable<Tuple>::restore(std::vector<Tuple> tuples) {
  m_tuples.clear();
  m_kinds.clear();
  for (size_t i = 0; i < tuples.size(); ++i) {
    Kind& kind = m_kinds[tuples[i].gate_type];
    const auto [first, second] = place(tuples[i]);
    if (!kind.at.emplace(place_key(first, second), i).second) {
      m_kinds.clear();
      throw std::invalid_argument("two error tuples of one gate kind on one place");
    }
    kind.positions.push_back(i);
  }
  m_tuples = std::move(tuples);
}

template <class Tuple>
const std::vector<QuantumError>* ErrorTupleTable<Tuple>::find(GateType type, int first, int second) const {
  const auto kind = m_kinds.find(type);
  if (kind == m_kinds.end()) return nullptr;
  const auto& at = kind->second.at;
  auto found = at.find(place_key(first, second));
  if (found == at.end()) found = at.find(place_key(kWildcard, kWildcard));
  return found == at.end() ? nullptr : &m_tuples[found->second].errors;
}

template class ErrorTupleTable<SingleQubitErrorTuple>;
template class ErrorTupleTable<DoubleQubitErrorTuple>;

bool NoiseModel::is_enabled() const { return has_quantum_errors() || !m_read_out_errors.empty(); }

bool NoiseModel::has_quantum_errors() const {
  return !m_single_tuples.tuples().empty() || !m_double_tuples.tuples().empty();
}

// Every refusal of adding `error` to `type`, before anything changes: a refused call
// leaves the model as it was, also when it names several kinds.
void NoiseModel::check_addable(const QuantumError& error, GateType type, const std::vector<int>& named) {
  if (is_double_gate(type) && named.size() == 1) refuse_one_qubit_pair();
  require_error_fits(type, error);
  if (is_double_gate(type)) require_pairs_fit(named);
}

namespace {
void require_error_kind(GateType type) {
  if (!is_single_gate(type) && !is_double_gate(type))
    TARVEX3_ARG_RUNTIME_ERROR_AT(source_tag(__FILE__).c_str(), __LINE__, "add_quantum_error",
                                 "add_quantum_error gate type error.");
}
}  // namespace

void NoiseModel::add_quantum_error(const QuantumError& error, GateType type, std::vector<size_t> qubits) {
  require_error_kind(type);
  const std::vector<int> named = named_qubits(qubits);
  check_addable(error, type, named);
  add_checked(error, type, named);
}

void NoiseModel::add_checked(const QuantumError& error, GateType type, const std::vector<int>& named) {
  if (is_single_gate(type))
    add_single(type, error, named);
  else
    add_double(type, error, named);
}

void NoiseModel::add_quantum_error(const QuantumError& error, std::vector<GateType> types, std::vector<size_t> qubits) {
  // A call without a kind would return as if it had added the error. Bad qubits are
  // named first, as a list of kinds names them.
  if (types.empty()) {
    named_qubits(qubits);
    throw ArgumentError("add_quantum_error: gate_types is empty; name at least one gate kind");
  }
  // The kinds are checked in list order, the qubits once, with the first kind, as the
  // one-kind form orders its checks.
  std::optional<std::vector<int>> named;
  for (GateType type : types) {
    require_error_kind(type);
    if (!named) named = named_qubits(qubits);
    check_addable(error, type, *named);
  }
  // A kind named twice would take the error twice, where a qubit named twice is refused.
  std::vector<size_t> numbers;
  numbers.reserve(types.size());
  for (GateType type : types) numbers.push_back(static_cast<size_t>(gate_number(type)));
  if (const size_t repeat = first_repeat(numbers); repeat != numbers.size())
    throw ArgumentError("noise model gate types: " + gate_name_of(types[repeat]) + " appears more than once");
  for (GateType type : types) add_checked(error, type, *named);
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, GateType type) {
  add_quantum_error(error, type, std::vector<size_t>{});
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> types) {
  add_quantum_error(error, std::move(types), std::vector<size_t>{});
}

// The setters check what add_quantum_error checks, in its order, after their own kind.
void NoiseModel::set_single_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits) {
  require_kind_width(type, true, "set_single_gate_error");
  const std::vector<int> named = named_qubits(qubits);
  check_addable(error, type, named);
  add_single(type, error, named);
}

void NoiseModel::set_double_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits) {
  require_kind_width(type, false, "set_double_gate_error");
  const std::vector<int> named = named_qubits(qubits);
  check_addable(error, type, named);
  add_double(type, error, named);
}

void NoiseModel::add_single(GateType type, const QuantumError& error, const std::vector<int>& named) {
  if (named.empty()) {
    m_single_tuples.add(SingleQubitErrorTuple{type, kWildcard, {}}, error);
    return;
  }
  for (int q : named) m_single_tuples.add(SingleQubitErrorTuple{type, q, {}}, error);
}

void NoiseModel::add_double(GateType type, const QuantumError& error, const std::vector<int>& named) {
  if (named.empty()) {
    m_double_tuples.add(DoubleQubitErrorTuple{type, kWildcard, kWildcard, {}}, error);
    return;
  }
  for (size_t i = 0; i < named.size(); ++i)
    for (size_t j = i + 1; j < named.size(); ++j)
      m_double_tuples.add(DoubleQubitErrorTuple{type, named[i], named[j], {}}, error);
}

void NoiseModel::update_error_tuple(GateType type, int qubit, const QuantumError& error) {
  require_kind_width(type, true, "update_error_tuple");
  noise_model_tuple_qubit(qubit, "qubit");
  require_error_fits(type, error);
  m_single_tuples.add(SingleQubitErrorTuple{type, qubit, {}}, error);
}

void NoiseModel::update_error_tuple(GateType type, int first, int second, const QuantumError& error) {
  require_kind_width(type, false, "update_error_tuple");
  noise_model_tuple_qubit(first, "first");
  noise_model_tuple_qubit(second, "second");
  if ((first == -1) != (second == -1))
    throw ArgumentError("first and second are two qubit numbers, or -1 and -1 for every pair; got (" +
                        std::to_string(first) + ", " + std::to_string(second) + ")");
  if (first != -1 && first == second) refuse_one_qubit_pair();
  require_error_fits(type, error);
  m_double_tuples.add(DoubleQubitErrorTuple{type, std::min(first, second), std::max(first, second), {}}, error);
}

const std::vector<QuantumError>* NoiseModel::errors_of(GateType type, const std::vector<size_t>& qubits) const {
  if (is_single_gate(type)) {
    if (qubits.empty()) return nullptr;
    const int q = lookup_key(qubits[0]);
    return m_single_tuples.find(type, q, q);
  }
  if (qubits.size() < 2) return nullptr;
  const int a = lookup_key(qubits[0]), b = lookup_key(qubits[1]);
  return m_double_tuples.find(type, std::min(a, b), std::max(a, b));
}

namespace {
// The targets of one gate of `type`: one qubit for a one-qubit kind, two different ones
// for a two-qubit kind, as the adding calls take them; qubits past the kind's count would
// be ignored. Other kinds carry no errors whatever the list.
void require_gate_qubits(GateType type, const std::vector<size_t>& qubits, const char* who) {
  if (is_single_gate(type) && qubits.size() != 1)
    throw ArgumentError(std::string(who) + ": a one-qubit gate kind needs one qubit, got " +
                        std::to_string(qubits.size()) + ".");
  if (!is_double_gate(type)) return;
  if (qubits.size() != 2)
    throw ArgumentError(std::string(who) + ": a two-qubit gate kind needs two qubits, got " +
                        std::to_string(qubits.size()) + ".");
  if (qubits[0] == qubits[1]) refuse_one_qubit_pair();
}
}  // namespace

bool NoiseModel::check(GateType type, std::vector<size_t> qubits) const {
  require_gate_qubits(type, qubits, "check");
  return errors_of(type, qubits) != nullptr;
}

std::vector<QuantumError> NoiseModel::get_quantum_error(GateType type, const std::vector<size_t>& qubits) const {
  require_gate_qubits(type, qubits, "get_quantum_error");
  if (const auto* errors = errors_of(type, qubits)) return *errors;
  throw ArgumentError("get_quantum_error");
}

void NoiseModel::add_read_out_error(const ReadOutMatrix& probs, int qubit) {
  if (probs.size() != 2) TARVEX3_ARG_RUNTIME_ERROR("add_read_out_error arg error.");
  // Each row is the distribution of the recorded value for one outcome.
  if (!rows_are_distributions(probs)) TARVEX3_ARG_RUNTIME_ERROR("single qubit read out arg error.");
  m_read_out_errors[qubit] = probs;
}

void NoiseModel::add_all_qubit_read_out_error(const ReadOutMatrix& probs) { add_read_out_error(probs, -1); }

const ReadOutMatrix* NoiseModel::read_out_error_of(size_t qubit) const {
  // Measured qubits past the int range are keyed as the model keys them (an int).
  auto it = m_read_out_errors.find(static_cast<int>(qubit));
  if (it == m_read_out_errors.end()) it = m_read_out_errors.find(-1);
  return it == m_read_out_errors.end() ? nullptr : &it->second;
}

void NoiseModel::restore_tuples(std::vector<SingleQubitErrorTuple> singles,
                                std::vector<DoubleQubitErrorTuple> doubles) {
  for (const auto& t : singles) {
    if (!is_single_gate(t.gate_type)) throw std::invalid_argument("a one-qubit error tuple of a kind that is not one");
    noise_model_tuple_qubit(t.qubit, "qubit");
    for (const auto& e : t.errors) require_error_fits(t.gate_type, e);
  }
  for (const auto& t : doubles) {
    if (!is_double_gate(t.gate_type)) throw std::invalid_argument("a two-qubit error tuple of a kind that is not one");
    noise_model_tuple_qubit(t.first, "first");
    noise_model_tuple_qubit(t.second, "second");
    if (!(t.first == -1 && t.second == -1) && !(t.first >= 0 && t.first < t.second))
      throw std::invalid_argument("a qubit pair of an error tuple must be ascending, or -1 and -1");
    for (const auto& e : t.errors) require_error_fits(t.gate_type, e);
  }
  m_single_tuples.restore(std::move(singles));
  m_double_tuples.restore(std::move(doubles));
}

}  // namespace Tarvex3
