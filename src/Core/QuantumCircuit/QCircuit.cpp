#include "Core/QuantumCircuit/QCircuit.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "Core/QuantumCircuit/MarkedWalk.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/Utilities/Containers.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Validation.h"
#include "RemapChecks.h"

namespace Tarvex3 {

namespace {

// Up-front slots for circuits built gate by gate: 100 per preset qubit, capped so a
// large preset does not allocate far more than any real circuit holds.
constexpr size_t kOperationsPerQubit = 100;
constexpr size_t kMaxReservedOperations = size_t(1) << 16;

// Per position: the controls of the first mark that covers it (null for none); those of
// the later marks that cover it are among them (see MarkedWalk.h).
std::vector<const std::vector<size_t>*> covering_controls(const std::vector<ControlMark>& marks, size_t n) {
  std::vector<const std::vector<size_t>*> covering(n, nullptr);
  for (size_t p = 0, k = 0; p < n; ++p) {
    while (k < marks.size() && marks[k].count <= p) ++k;
    if (k < marks.size()) covering[p] = &marks[k].controls;
  }
  return covering;
}

// Per position: whether a dagger mark daggers it.
std::vector<char> dagger_flags(const std::vector<DaggerMark>& marks, size_t n) {
  std::vector<char> flags(n, 0);
  size_t start = 0;
  for (const auto& mark : marks) {
    const size_t end = std::min(start + mark.count, n);
    if (mark.daggered)
      std::fill(flags.begin() + static_cast<std::ptrdiff_t>(start), flags.begin() + static_cast<std::ptrdiff_t>(end), 1);
    start = end;
  }
  return flags;
}

// The controls a nested circuit takes from a mark: those it does not hold yet, once each.
std::vector<size_t> controls_not_held(const QCircuit& circuit, const std::vector<size_t>& controls) {
  const auto& marks = circuit.control_marks();
  std::vector<size_t> fresh;
  for (size_t c : controls) {
    const bool held = !marks.empty() && contains(marks.front().controls, c);
    if (!held && !contains(fresh, c)) fresh.push_back(c);
  }
  return fresh;
}

// Refuses, as adding them would, controls that are among the circuit's qubits.
void refuse_taken_controls(const QCircuit& circuit, const std::vector<size_t>& fresh) {
  if (!fresh.empty()) require_valid_controls(circuit.target_qubits(), fresh);
}

// Puts the controls of the circuits around a gate on it. A barrier only orders the
// operations on its own qubits, ECHO and IDLE time their own qubit and a Measure gate
// reads it: none is a gate on the state, and none takes them.
void take_enclosing_controls(QGate& gate, const std::vector<size_t>& controls) {
  if (takes_controls(gate.gate_type())) gate.add_control_in_place(controls);
}

// Puts `controls` on one operation: a gate takes those it lacks, a nested circuit takes
// those it does not hold as a control mark over all of its operations.
void give_controls(QCircuitOperation& op, const std::vector<size_t>& controls) {
  if (auto* gate = std::get_if<QGate>(&op)) {
    take_enclosing_controls(*gate, controls);
    return;
  }
  auto& circuit = std::get<QCircuit>(op);
  const std::vector<size_t> fresh = controls_not_held(circuit, controls);
  if (!fresh.empty()) circuit.add_control_in_place(fresh);
}

// Gives each of `ops` the controls and the dagger of the marks that cover it.
void apply_marks(std::vector<QCircuitOperation>& ops, const std::vector<ControlMark>& control_marks,
                 const std::vector<DaggerMark>& dagger_marks) {
  const auto covering = covering_controls(control_marks, ops.size());
  for (size_t p = 0; p < ops.size(); ++p)
    if (covering[p]) give_controls(ops[p], *covering[p]);
  const auto flags = dagger_flags(dagger_marks, ops.size());
  for (size_t p = 0; p < ops.size(); ++p)
    if (flags[p]) std::visit([](auto& node) { node.dagger_in_place(); }, ops[p]);
}

// The gates of a circuit, its marks applied, for gate_operations.
class GateCollector : public MarkedWalk {
 public:
  GateCollector(bool only_two_qubit, bool recheck_controls, std::vector<QGate>& out)
      : MarkedWalk(recheck_controls), m_only_two_qubit(only_two_qubit), m_out(out) {}

 private:
  void visit_gate(QGate&& gate) override {
    if (!m_only_two_qubit || gate.qubits_num() == 2) m_out.push_back(std::move(gate));
  }

  bool m_only_two_qubit;
  std::vector<QGate>& m_out;
};

// The two-qubit gates among those gate_operations lists, counted as the walk gives them
// (controls of every enclosing circuit included) without keeping them.
class TwoQubitCounter : public MarkedWalk {
 public:
  int count = 0;

 private:
  void visit_gate(QGate&& gate) override { count += gate.qubits_num() == 2 ? 1 : 0; }
};

std::vector<size_t> node_qubits(const QProgOperation& op) {
  return std::visit([](const auto& node) -> std::vector<size_t> { return node.qubits(); }, op);
}

}  // namespace

// ------------------------------------------------------------------ marked walk

void MarkedWalk::walk(const QCircuit& circuit, bool daggered) {
  const auto& ops = circuit.operations();
  const auto& marks = circuit.control_marks();
  const size_t n = ops.size();
  auto stored = [&](size_t p) { return daggered ? n - 1 - p : p; };  // of the operation at position p
  // Marks cover stored positions: an operation keeps its controls when a dagger from
  // outside reverses the list, as dagger_in_place keeps them.
  const auto covering = covering_controls(marks, n);
  // What the circuits around this one give each of its gates; nested walks restore it.
  // Gathered once, and only for a level with a gate that takes it: gathered at every
  // level of a deep nest it cost the square of the depth.
  std::vector<size_t> inherited;
  bool gathered = false;

  std::vector<QGate> gates;
  std::vector<std::vector<size_t>> fresh;
  for (size_t p = 0; p < n; ++p) {
    const size_t q = stored(p);
    const QCircuitOperation& op = ops[q];
    if (const auto* gate = std::get_if<QGate>(&op)) {
      // The mark's controls, then those inherited, innermost circuit first.
      gates.push_back(*gate);
      if (!covering[q] && !inherits_controls()) continue;
      if (!gathered) inherited = inherited_controls(), gathered = true;
      std::vector<size_t> controls = covering[q] ? *covering[q] : std::vector<size_t>{};
      controls.insert(controls.end(), inherited.begin(), inherited.end());
      take_enclosing_controls(gates.back(), controls);
      continue;
    }
    // Each control of a mark was checked against the qubits of the operations it covers
    // when it was added, and only a renumbering changes those since. Controls inherited
    // from further out were checked against an enclosing circuit, whose qubits include
    // all of this one's: they need no check and are all new here.
    const QCircuit& nested = std::get<QCircuit>(op);
    fresh.push_back(covering[q] ? controls_not_held(nested, *covering[q]) : std::vector<size_t>{});
    if (m_recheck_controls) refuse_taken_controls(nested, fresh.back());
  }
  const auto flags = dagger_flags(circuit.dagger_marks(), n);
  auto gate_it = gates.begin();
  auto fresh_it = fresh.begin();
  for (size_t p = 0; p < n; ++p) {
    poll_interrupt_sparsely();
    const size_t q = stored(p);
    const bool dagger = (flags[q] != 0) != daggered;
    if (std::holds_alternative<QGate>(ops[q])) {
      QGate& gate = *gate_it++;
      if (dagger) gate.dagger_in_place();
      visit_gate(std::move(gate));
      continue;
    }
    // A level that takes no control makes no segment: inherited_controls() then walks
    // the levels that gave controls, not every level of the nest.
    const size_t depth = m_inherited.size();
    const bool takes = !fresh_it->empty();
    if (takes) {
      m_segments.push_back(depth);
      m_inherited.insert(m_inherited.end(), fresh_it->begin(), fresh_it->end());
    }
    ++fresh_it;
    visit_circuit(std::get<QCircuit>(ops[q]), dagger);
    if (takes) {
      m_inherited.resize(depth);
      m_segments.pop_back();
    }
  }
}

std::vector<size_t> MarkedWalk::inherited_controls() const {
  std::vector<size_t> out;
  out.reserve(m_inherited.size());
  for (size_t s = m_segments.size(); s-- > 0;) {
    const size_t end = s + 1 < m_segments.size() ? m_segments[s + 1] : m_inherited.size();
    out.insert(out.end(), m_inherited.begin() + static_cast<std::ptrdiff_t>(m_segments[s]),
               m_inherited.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// Controls from outside go into every mark, or make the one mark when there is none, so
// they leave the control test as it is; a dagger from outside flips every flag.
bool MarkedWalk::marks_alike(const QCircuit& circuit, bool daggered_outside, bool& daggered) {
  const auto& marks = circuit.control_marks();
  const size_t n = circuit.operations().size();
  daggered = false;
  if (!(marks.empty() || (marks.size() == 1 && marks[0].count == n))) return false;
  const auto flags = dagger_flags(circuit.dagger_marks(), n);
  if (std::adjacent_find(flags.begin(), flags.end(), std::not_equal_to<>()) != flags.end()) return false;
  daggered = n > 0 && (flags[0] != 0) != daggered_outside;
  return true;
}

// ------------------------------------------------------------------ construction

QCircuit::QCircuit() : m_name(NameGenerator::generate("QCircuit")) {}

QCircuit::QCircuit(size_t n) : QCircuit() {
  check_preset_qubits(n, "QCircuit");
  m_operations.reserve(std::min(kOperationsPerQubit * n, kMaxReservedOperations));
  m_qubit_cache = QuantumRegister(static_cast<int>(n), "", {});
}

QCircuit& QCircuit::clear() {
  m_operations.clear();
  // The marks describe positions of the removed operations; kept, they would reach
  // past the end and a later dagger would record a negative segment.
  m_dagger_marks.clear();
  m_control_marks.clear();
  m_daggered_count = 0;
  operations_changed();
  return *this;
}

// ------------------------------------------------------------------ dagger

void QCircuit::settle_partial_control_marks() {
  const size_t n = m_operations.size();
  const auto& marks = m_control_marks;
  if (marks.empty() || (marks.size() == 1 && marks[0].count == n)) return;
  // Only the last mark can cover every operation; its controls end every earlier mark's
  // list, so each operation takes what its first covering mark holds beyond them.
  const size_t shared = marks.back().count == n ? marks.back().controls.size() : 0;
  const std::vector<size_t> all = marks.front().controls;
  const auto covering = covering_controls(marks, n);
  for (size_t p = 0; p < n; ++p) {
    if (!covering[p] || covering[p]->size() == shared) continue;
    const auto& own = *covering[p];
    give_controls(m_operations[p], std::vector<size_t>(own.begin(), own.end() - static_cast<std::ptrdiff_t>(shared)));
  }
  if (m_control_marks.back().count == n)
    m_control_marks.erase(m_control_marks.begin(), m_control_marks.end() - 1);
  else
    m_control_marks.clear();
  // A control that no operation took (given over no operation, or over barriers only) is
  // still the circuit's: it stays listed, in a mark over no operation, as it was before
  // the dagger, and keeps the width of matrix().
  operations_changed();
  const std::vector<size_t> targets = target_qubits();
  const std::vector<size_t> shared_controls = control_qubits();
  std::unordered_set<size_t> held(targets.begin(), targets.end());
  held.insert(shared_controls.begin(), shared_controls.end());
  std::vector<size_t> kept;
  for (size_t c : all)
    if (!held.count(c)) kept.push_back(c);
  if (kept.empty()) return;
  kept.insert(kept.end(), shared_controls.begin(), shared_controls.end());
  m_control_marks.insert(m_control_marks.begin(), ControlMark{0, std::move(kept)});
}

QCircuit& QCircuit::dagger_in_place() {
  if (const QGate* measure = find_gate_of_kind(*this, GateType::MEASURE)) refuse_dagger_of(measure->gate_type());
  settle_partial_control_marks();
  for (auto& mark : m_dagger_marks) mark.daggered = !mark.daggered;
  std::reverse(m_operations.begin(), m_operations.end());
  const size_t n = m_operations.size();
  // Operations appended since the last dagger were last; after the reversal they lead.
  if (n != m_daggered_count) m_dagger_marks.push_back({n - m_daggered_count, true});
  std::reverse(m_dagger_marks.begin(), m_dagger_marks.end());
  m_daggered_count = n;
  // The operations run in the reverse order now (and took the controls settled above):
  // another qubit may come first.
  operations_changed();
  return *this;
}

QCircuit QCircuit::dagger() const {
  QCircuit copy(*this);
  copy.dagger_in_place();
  return copy;
}

QCircuit& QCircuit::set_dagger(bool) { return dagger_in_place(); }

bool QCircuit::is_dagger(const size_t& position) const {
  size_t start = 0;
  for (const auto& mark : m_dagger_marks) {
    if (position < start + mark.count) return mark.daggered;
    start += mark.count;
  }
  return false;
}

// ------------------------------------------------------------------ control

QCircuit& QCircuit::add_control_in_place(const std::vector<size_t>& qubits_to_add) {
  // The whole list is checked before anything changes: a refused list leaves neither its
  // first controls nor a new mark behind. The circuit's operations are its targets here.
  // A control it holds already would be listed twice in every mark and count as two
  // qubits everywhere (qubits(), remap).
  require_valid_controls(target_qubits(), qubits_to_add);
  for (size_t c : qubits_to_add) {
    if (!m_control_marks.empty() && contains(m_control_marks.front().controls, c))
      throw std::invalid_argument(fmt::format("qubit {} is already a control", c));
    // The circuit counts its qubits, controls included, as its operations' are counted.
    index_table_size(c);
  }
  if (qubits_to_add.empty()) return *this;
  if (m_control_marks.empty() || m_control_marks.back().count != m_operations.size())
    m_control_marks.push_back({m_operations.size(), {}});
  for (auto& mark : m_control_marks)
    mark.controls.insert(mark.controls.end(), qubits_to_add.begin(), qubits_to_add.end());
  return *this;
}

void QCircuit::control_in_place(const std::vector<size_t>& qubits_to_add) { add_control_in_place(qubits_to_add); }

QCircuit QCircuit::control(const std::vector<size_t>& qubits_to_add) const {
  QCircuit copy(*this);
  copy.control_in_place(qubits_to_add);
  return copy;
}

// ------------------------------------------------------------------ qubits

namespace {
// qubits() of circuit.dagger(), without copying the circuit at every level of a nest: its
// operations in reverse order, each nested circuit as the dagger leaves it. Only control
// marks over some of the operations, which the dagger settles into them, take a real
// dagger of a copy.
std::vector<size_t> daggered_qubits(const QCircuit& circuit) {
  const auto& marks = circuit.control_marks();
  const auto& ops = circuit.operations();
  const size_t n = ops.size();
  if (!(marks.empty() || (marks.size() == 1 && marks[0].count == n))) return circuit.dagger().qubits();
  QuantumRegister reg(0, "daggered", {});
  reg.qubits = circuit.qubit_cache().preset;
  reg.size = circuit.qubit_cache().preset_size;
  QuantumRegister::Merger merger(reg);
  for (size_t p = n; p-- > 0;) {
    poll_interrupt_sparsely();
    if (const auto* gate = std::get_if<QGate>(&ops[p])) {
      merger.add(gate->qubits());
      continue;
    }
    const QCircuit& nested = std::get<QCircuit>(ops[p]);
    merger.add(circuit.is_dagger(p) ? nested.qubits() : daggered_qubits(nested));
  }
  std::vector<size_t> out = circuit.control_qubits();
  out.insert(out.end(), reg.qubits.begin(), reg.qubits.end());
  return out;
}
}  // namespace

void QCircuit::update_qubits_cache() const {
  m_qubit_cache.refresh(m_operations, [this](const QCircuitOperation& op) {
    const auto* nested = std::get_if<QCircuit>(&op);
    if (!nested) return std::get<QGate>(op).qubits();
    // A nested circuit that a dagger mark covers runs daggered: its qubits come in the
    // order of its daggered operations, as gate_operations() gives them.
    if (!is_dagger(static_cast<size_t>(&op - m_operations.data()))) return nested->qubits();
    return daggered_qubits(*nested);
  });
}

std::vector<size_t> QCircuit::qubits() const {
  update_qubits_cache();
  std::vector<size_t> out = control_qubits();
  out.insert(out.end(), m_qubit_cache.qubits.begin(), m_qubit_cache.qubits.end());
  return out;
}

std::vector<size_t> QCircuit::target_qubits() const {
  update_qubits_cache();
  return m_qubit_cache.qubits;
}

std::vector<size_t> QCircuit::control_qubits() const {
  return m_control_marks.empty() ? std::vector<size_t>{} : m_control_marks.front().controls;
}

// ------------------------------------------------------------------ flattening

std::vector<QCircuitOperation> QCircuit::marked_operations() const {
  std::vector<QCircuitOperation> ops = m_operations;
  apply_marks(ops, m_control_marks, m_dagger_marks);
  return ops;
}

std::vector<QGate> QCircuit::gate_operations(bool only_two_qubit) const {
  std::vector<QGate> out;
  append_gate_operations(only_two_qubit, out);
  return out;
}

void QCircuit::append_gate_operations(bool only_two_qubit, std::vector<QGate>& out, bool recheck_controls) const {
  GateCollector(only_two_qubit, recheck_controls, out).walk(*this, false);
}

int QCircuit::num_2q_gate() const {
  TwoQubitCounter counter;
  counter.walk(*this, false);
  return counter.count;
}

std::vector<std::vector<size_t>> QCircuit::get_qubits_of_gates() const {
  std::vector<std::vector<size_t>> out;
  for (const QGate& g : gate_operations(false))
    out.push_back(layering_qubits(g, "QCircuit::get_qubits_of_gates not support circuits with more than two qubits"));
  return out;
}

std::vector<size_t> layering_qubits(const QGate& gate, const char* refusal) {
  const auto& t = gate.targets_ref();
  const auto& c = gate.controls_ref();
  if (gate.qubits_num() == 1 && t.size() == 1) return {t[0]};
  if (gate.qubits_num() == 2 && c.empty()) return {t[0], t[1]};
  if (gate.qubits_num() == 2 && c.size() == 1) return {t[0], c[0]};
  throw ArgumentError(std::string(refusal) + ": " + gate_text(gate));
}

namespace {
template <class Accepts>
const QGate* first_gate(const QCircuit& circuit, Accepts accepts) {
  // A stack rather than recursion: circuits nest thousands deep.
  std::vector<const QCircuit*> pending{&circuit};
  while (!pending.empty()) {
    const QCircuit* c = pending.back();
    pending.pop_back();
    for (const auto& op : c->operations()) {
      if (const auto* gate = std::get_if<QGate>(&op); gate && accepts(gate->gate_type())) return gate;
      if (const auto* nested = std::get_if<QCircuit>(&op)) pending.push_back(nested);
    }
  }
  return nullptr;
}
}  // namespace

const QGate* find_gate_of_kind(const QCircuit& circuit, GateType kind) {
  return first_gate(circuit, [kind](GateType t) { return t == kind; });
}

const QGate* find_gate_of_kind_if(const QCircuit& circuit, bool (*accepts)(GateType)) {
  return first_gate(circuit, accepts);
}

std::vector<std::vector<size_t>> QCircuit::layers_of_gate() const { return layers_by_qubits(get_qubits_of_gates()); }

std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>>
QCircuit::layer_of_gate_with_single_double_gates_seperated() const {
  const std::vector<QGate> gates = gate_operations(false);
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> out;
  for (const auto& layer : layers_of_gate()) {
    std::pair<std::vector<size_t>, std::vector<size_t>> split;
    for (size_t i : layer) (gates[i].qubits_num() == 1 ? split.first : split.second).push_back(i);
    out.push_back(std::move(split));
  }
  return out;
}

std::vector<std::vector<QProgOperation>> QCircuit::layers_of_operation(std::map<std::string, int> options) const {
  if (m_control_marks.empty() && m_dagger_marks.empty()) return layer_operations(m_operations, options);
  return layer_operations(marked_operations(), options);
}

size_t QCircuit::depth(bool only_two_qubit) const {
  return OperationHandler::depth_of(gate_operations(only_two_qubit));
}

std::unordered_map<std::string, int> QCircuit::count_ops(bool only_two_qubit) const {
  return OperationHandler::count_ops_of(gate_operations(only_two_qubit));
}

size_t OperationHandler::depth_of(const std::vector<QGate>& gates) {
  std::vector<size_t> used;
  for (const auto& g : gates)
    for (size_t q : g.qubits()) used.push_back(q);
  const QubitNumbering number(std::move(used));
  std::vector<int> level(number.size(), 0);
  int deepest = 0;
  for (const auto& g : gates) {
    const std::vector<size_t> qs = g.qubits();
    int d = 0;
    for (size_t q : qs) d = std::max(d, level[number(q)]);
    for (size_t q : qs) level[number(q)] = d + 1;
    if (!qs.empty()) deepest = std::max(deepest, d + 1);
  }
  return static_cast<size_t>(deepest);
}

std::unordered_map<std::string, int> OperationHandler::count_ops_of(const std::vector<QGate>& gates) {
  std::unordered_map<std::string, int> counts;
  for (const auto& g : gates) ++counts[std::string(g.controls_ref().size(), 'C') + g.name()];
  return counts;
}

// ------------------------------------------------------------------ remap

QCircuit& QCircuit::remap(const std::vector<int>& remap_qubits) { return remap_by_list(remap_qubits); }

QCircuit& QCircuit::remap(const std::vector<size_t>& remap_qubits) { return remap_by_list(remap_qubits); }

template <class Entry>
QCircuit& QCircuit::remap_by_list(const std::vector<Entry>& remap_qubits) {
  std::vector<size_t> used = qubits();
  std::sort(used.begin(), used.end());
  require_remap_length(remap_qubits.size(), used.size(), "qubits", "QCircuit", 577);
  const std::vector<size_t> to = OperationHandler::remap_entries(remap_qubits, "remap_qubits");
  const std::vector<size_t> table = OperationHandler::remap_table(
      used.empty() ? 0 : checked_index_table_size(used.back(), sizeof(size_t)), used, to);

  // Renumber a copy and commit it, so a failure leaves the circuit as it was.
  QCircuit work(*this);
  OperationHandler::remap(work.m_operations, table, std::vector<size_t>{});
  for (auto& mark : work.m_control_marks)
    for (auto& c : mark.controls) c = table.at(c);
  return commit_remap(std::move(work), OperationHandler::table_or_same(table));
}

QCircuit& QCircuit::remap(const std::map<size_t, size_t>& mapping) {
  refuse_merging_map(mapping, "qubit");
  QCircuit work(*this);
  OperationHandler::remap(work.m_operations, mapping, std::map<size_t, size_t>{});
  for (auto& mark : work.m_control_marks)
    for (auto& c : mark.controls) {
      auto it = mapping.find(c);
      if (it != mapping.end()) c = it->second;
    }
  return commit_remap(std::move(work), [&](size_t q) {
    auto it = mapping.find(q);
    return it == mapping.end() ? q : it->second;
  });
}

QCircuit& QCircuit::commit_remap(QCircuit&& work, const std::function<size_t(size_t)>& renumber) {
  work.m_qubit_cache.renumber_preset(renumber);
  work.operations_changed();
  work.update_qubits_cache();  // a qubit that cannot be counted is refused here, before the commit
  // Two qubits made one would run each other's gates; said so before a gate that holds
  // both is named, as the programs say it.
  OperationHandler::refuse_merging(qubits(), renumber, "qubit");
  std::vector<QGate> gates;
  work.append_gate_operations(false, gates, true);
  OperationHandler::refuse_colliding_gates(gates);
  *this = std::move(work);
  return *this;
}

// ------------------------------------------------------------------ layering

std::vector<std::vector<size_t>> layers_by_qubits(const std::vector<std::vector<size_t>>& qubit_lists) {
  std::vector<size_t> used;
  for (const auto& list : qubit_lists) used.insert(used.end(), list.begin(), list.end());
  const QubitNumbering number(std::move(used));
  // A list joins the layer after the last one holding any of its qubits: the first pass
  // in which no earlier list on those qubits is still waiting. Lists without qubits wait
  // forever and join no layer.
  std::vector<size_t> next_free(number.size(), 0);
  std::vector<std::vector<size_t>> layers;
  for (size_t i = 0; i < qubit_lists.size(); ++i) {
    poll_interrupt_sparsely();
    if (qubit_lists[i].empty()) continue;
    size_t layer = 0;
    for (size_t q : qubit_lists[i]) layer = std::max(layer, next_free[number(q)]);
    for (size_t q : qubit_lists[i]) next_free[number(q)] = layer + 1;
    if (layer == layers.size()) layers.emplace_back();
    layers[layer].push_back(i);
  }
  return layers;
}

std::vector<std::vector<QProgOperation>> OperationHandler::layer_nodes(const std::vector<QProgOperation>& nodes) {
  std::vector<std::vector<size_t>> lists;
  lists.reserve(nodes.size());
  for (const auto& node : nodes) lists.push_back(std::holds_alternative<Karus>(node) ? std::vector<size_t>{}
                                                                                     : node_qubits(node));
  std::vector<std::vector<QProgOperation>> out;
  for (const auto& layer : layers_by_qubits(lists)) {
    std::vector<QProgOperation> copies;
    copies.reserve(layer.size());
    for (size_t i : layer) copies.push_back(nodes[i]);
    out.push_back(std::move(copies));
  }
  return out;
}

std::vector<std::vector<QProgOperation>> layer_operations(const std::vector<QCircuitOperation>& ops,
                                                          std::map<std::string, int> options) {
  return OperationHandler::layer_nodes(OperationHandler::expand_circuit(ops, options));
}

}  // namespace Tarvex3
