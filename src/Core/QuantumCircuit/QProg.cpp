/*
 * Keeps a quantum program as an ordered list of nodes, such as gates, circuits, measurements and
 * nested plain, branch or loop programs. Edits change the list and mark the qubit and bit caches
 * stale; the const views refresh them on the next read. Flattening opens circuits and plain
 * programs in place but keeps branch and loop bodies apart. Branch and loop programs are built
 * recursively from node trees, with conditions stored beside the bodies, and a branch takes new
 * bodies until it is finished. Remapping renumbers a copy, runs its checks and commits last, so a
 * refused remap leaves the program as it was.
 */
#include "Core/QuantumCircuit/QProg.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "RemapChecks.h"
#include "Core/Utilities/Containers.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

namespace {

std::vector<size_t> sorted_distinct(std::vector<size_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Copies a node list, opening circuits into gates and nested plain programs into their
// nodes; nested branch and loop programs are kept, or flattened when `flatten_nested`.
void flat_walk(const std::vector<QProgOperation>& ops, bool flatten_nested, std::vector<QProgOperation>& out) {
  // Output keeps program order: whatever a circuit or a plain program opens into lands where that
  // node stood.
  for (const auto& op : ops) {
    poll_interrupt_sparsely();
    switch (op.index()) {
      case 1:
        for (auto& g : std::get<QCircuit>(op).gate_operations(false)) out.emplace_back(std::move(g));
        break;
      case 4: {
        const QProg& nested = std::get<QProg>(op);
        if (nested.kind() == QProg::kPlain)
          flat_walk(nested.operation_list(), flatten_nested, out);
        else if (flatten_nested)
          out.emplace_back(nested.flatten());
        else
          out.push_back(op);
        break;
      }
      default:
        // A variant that lost its value in a failed assignment has no matching index and ends up
        // here; it is refused rather than copied on.
        if (op.valueless_by_exception()) throw std::bad_variant_access();
        out.push_back(op);
    }
  }
}

}  // namespace

// ------------------------------------------------------------------ conditions

namespace {
std::vector<size_t> bit_set(std::vector<size_t> bits) {
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  return bits;
}
}  // namespace

// Bits count as a set, so {1, 0, 1} equals {0, 1}. An else never equals a condition, even one
// without bits.
bool CBitConditionExpression::same_as(const CBitConditionExpression& other) const {
  return is_else == other.is_else && bit_set(cbits) == bit_set(other.cbits);
}

bool ConditionIndex::repeats(const std::vector<CBitConditionExpression>& conditions,
                             const CBitConditionExpression& condition) const {
  // The hash only narrows the candidates and same_as decides. Entries hold positions, so
  // `conditions` must be the vector this index was filled from.
  const auto [first, last] = m_by_hash.equal_range(condition.hash);
  return std::any_of(first, last, [&](const auto& entry) { return conditions[entry.second].same_as(condition); });
}

void ConditionIndex::rebuild(const std::vector<CBitConditionExpression>& conditions) {
  m_by_hash.clear();
  for (size_t i = 0; i < conditions.size(); ++i) add(conditions, i);
}

// Sorting and removing repeats first gives equal sets equal hashes, which the lookup in
// ConditionIndex::repeats relies on: {2, 0, 2} and {0, 2} both become "0,2,". The comma keeps {1,
// 2} ("1,2,") apart from {12} ("12,").
size_t CBitConditionExpression::hash_of(std::vector<size_t> bits) {
  bits = bit_set(std::move(bits));
  std::string text;
  for (size_t b : bits) text += std::to_string(b) + ",";
  return std::hash<std::string>{}(text);
}

// An else has no bits, so it hashes like a condition over an empty list; is_else tells the two
// apart in same_as.
CBitConditionExpression::CBitConditionExpression() : is_else(true), hash(hash_of({})) {}

CBitConditionExpression::CBitConditionExpression(const std::vector<size_t>& bits)
    : cbits(bits), is_else(false), hash(hash_of(bits)) {}

// ------------------------------------------------------------------ construction

QProg::QProg(NoReserve) : m_name(NameGenerator::generate("QProg")) {}

QProg::QProg() : QProg(NoReserve{}) { m_operations.reserve(2000); }

QProg::QProg(size_t n) : QProg(NoReserve{}) {
  // Checked before the count is narrowed to int on the next line.
  check_preset_qubits(n, "QProg");
  m_qubit_cache = QuantumRegister(static_cast<int>(n), "", {});
}

// The circuit goes in as one node; it is opened into gates only when a flattened view is asked
// for.
QProg::QProg(const QCircuit& circuit) : QProg(NoReserve{}) { m_operations.emplace_back(circuit); }

// ------------------------------------------------------------------ editing

void QProg::refuse_measure_gate(const QGate& gate, const char* entry) {
  const std::vector<size_t> qubits = gate.target_qubits();
  throw std::invalid_argument(std::string(entry) + ": a Measure gate on qubit " +
                              (qubits.empty() ? std::string("(none)") : std::to_string(qubits[0])) +
                              " would measure nothing in a program; append QMeasure(qubit, cbit) instead");
}

void QProg::refuse_measure_gates(const QCircuit& circuit, const char* entry) {
  if (const QGate* gate = find_gate_of_kind(circuit, GateType::MEASURE)) refuse_measure_gate(*gate, entry);
}

// An index equal to the size is accepted and means append. That case is passed on to
// invalidate_caches, so growth at the end can be told from a change in the middle.
void QProg::insert(size_t index, const QProgOperation& node) {
  if (index > m_operations.size()) throw std::out_of_range("Insert error : index out of range");
  note_control_flow(node);
  const bool appended = index == m_operations.size();
  m_operations.insert(m_operations.begin() + static_cast<std::ptrdiff_t>(index), node);
  invalidate_caches(appended);
}

void QProg::erase(size_t index) {
  if (index >= m_operations.size()) throw std::out_of_range("Erase error : index out of range");
  m_operations.erase(m_operations.begin() + static_cast<std::ptrdiff_t>(index));
  invalidate_caches();
}

// ------------------------------------------------------------------ caches

void QProg::update_qubits_cache() const {
  // Runs from const views, so a read may write the cache. Each node reports its own qubits, and a
  // nested program answers through its own cache.
  m_qubit_cache.refresh(m_operations, [](const QProgOperation& op) {
    return std::visit([](const auto& node) { return node.qubits(); }, op);
  });
}

void QProg::update_cbits_cache() const {
  // Only measurements and nested programs contribute bits; gates and circuits give an empty list.
  m_cbit_cache.refresh(m_operations, [](const QProgOperation& op) -> std::vector<size_t> {
    if (const auto* m = std::get_if<QMeasure>(&op)) return {m->get_cbit().index};
    if (const auto* prog = std::get_if<QProg>(&op)) return prog->cbits();
    return {};
  });
}

std::vector<size_t> QProg::qubits() const {
  update_qubits_cache();
  return m_qubit_cache.qubits;
}

size_t QProg::qubits_num() const {
  update_qubits_cache();
  return m_qubit_cache.size;
}

std::vector<size_t> QProg::cbits() const {
  update_cbits_cache();
  return m_cbit_cache.qubits;
}

size_t QProg::cbits_num() const {
  update_cbits_cache();
  return m_cbit_cache.size;
}

// ------------------------------------------------------------------ views

std::vector<QProgOperation> QProg::operations() const {
  // A branch or loop holds its bodies as plain programs, which flat_walk would open into one
  // straight sequence. They are returned unopened so that each body stays a separate node.
  if (m_kind != kPlain) return m_operations;
  std::vector<QProgOperation> out;
  out.reserve(m_operations.size());
  flat_walk(m_operations, false, out);
  return out;
}

// Meant for plain programs: called on a branch or loop, it would run the bodies together. That is
// why flatten handles those kinds itself.
std::vector<QProgOperation> QProg::flatten_operations() const {
  std::vector<QProgOperation> out;
  out.reserve(m_operations.size());
  flat_walk(m_operations, true, out);
  return out;
}

QProg QProg::flatten() const {
  if (m_kind == kPlain) {
    // A plain program is flattened into a fresh one, which gets a new name and does not take over
    // the preset qubits. The nodes are pushed directly, so the control-flow flag is set by hand.
    QProg flat;
    for (auto& op : flatten_operations()) {
      if (const auto* prog = std::get_if<QProg>(&op); prog && prog->carries_control_flow())
        flat.m_has_control_flow = true;
      flat.m_operations.push_back(std::move(op));
    }
    return flat;
  }
  // A branch or loop keeps its kind, name and conditions through the copy, and only the bodies are
  // replaced. They are flattened one by one in their old order, so each still lines up with its
  // condition. A node that is not a program makes std::get throw.
  QProg copy(*this);
  copy.m_operations.clear();
  for (const auto& op : m_operations) copy.m_operations.emplace_back(std::get<QProg>(op).flatten());
  copy.invalidate_caches();
  return copy;
}

std::vector<QGate> QProg::gate_operations(bool only_two_qubit) const {
  return OperationHandler::gate_operations(m_operations, only_two_qubit);
}

QCircuit QProg::to_circuit() const {
  // A circuit has no place for conditions, so a branch or loop at any depth is refused before a
  // gate is gathered.
  require_straight_line("to_circuit");
  QCircuit circuit;
  for (const auto& g : gate_operations(false)) circuit.append_gate(g);
  return circuit;
}

// Looks at this program's own nodes only: a measurement inside a nested program is not listed,
// although cbits() does count its bit.
std::vector<QProgOperation> QProg::get_measure_nodes() const {
  std::vector<QProgOperation> out;
  for (const auto& op : m_operations)
    if (std::holds_alternative<QMeasure>(op)) out.push_back(op);
  return out;
}

// Like get_measure_nodes, this does not descend into nested programs. A qubit measured twice
// appears once, and the result is in ascending order rather than program order.
std::vector<size_t> QProg::measure_qubits() const {
  std::vector<size_t> out;
  for (const auto& op : m_operations)
    if (const auto* m = std::get_if<QMeasure>(&op)) out.push_back(m->get_qubit());
  return sorted_distinct(std::move(out));
}

std::vector<size_t> QProg::measure_cbits() const {
  std::vector<size_t> out;
  for (const auto& op : m_operations)
    if (const auto* m = std::get_if<QMeasure>(&op)) out.push_back(m->get_cbit().index);
  return sorted_distinct(std::move(out));
}

// ------------------------------------------------------------------ analysis

std::vector<std::vector<QProgOperation>> QProg::layers_of_operation(std::map<std::string, int> options) const {
  return OperationHandler::layer_nodes(OperationHandler::expand_circuit(m_operations, options));
}

// Searches depth first and returns the first branch or loop below this program; the program's own
// kind is not tested. The pointer refers into the stored nodes, so it must not be kept across an
// edit.
const QProg* QProg::nested_branch_or_loop() const {
  // A clear flag ends the search at once. A set flag proves nothing, because branch and loop
  // bodies carry it even when they are straight-line code, so the nodes are still walked.
  if (!m_has_control_flow) return nullptr;  // set on every program that holds one
  for (const auto& op : m_operations)
    if (const auto* nested = std::get_if<QProg>(&op)) {
      if (nested->kind() != kPlain) return nested;
      if (const QProg* deeper = nested->nested_branch_or_loop()) return deeper;
    }
  return nullptr;
}

// Gives callers a plain outermost program: a branch or loop becomes a node of a new one, and a
// plain program passes through unchanged.
QProg runnable_program(QProg prog) {
  if (prog.kind() == QProg::kPlain) return prog;
  QProg plain;
  plain.append_prog(prog);
  return plain;
}

void QProg::require_straight_line(const std::string& entry) const {
  // The program's own kind needs its own test, since nested_branch_or_loop looks only at what lies
  // below it.
  if (m_kind != kPlain || nested_branch_or_loop() != nullptr)
    throw ArgumentError(
        entry + ": the program holds branch or loop programs, which cannot be flattened into straight-line code");
}

size_t QProg::depth(bool only_two_qubit) const { return OperationHandler::depth_of(gate_operations(only_two_qubit)); }

std::unordered_map<std::string, int> QProg::count_ops(bool only_two_qubit) const {
  return OperationHandler::count_ops_of(gate_operations(only_two_qubit));
}

// ------------------------------------------------------------------ remap

QProg& QProg::remap(const std::vector<size_t>& new_qubits, const std::vector<size_t>& new_cbits) {
  return remap_by_lists(new_qubits, new_cbits);
}

QProg& QProg::remap(const std::vector<int>& new_qubits, const std::vector<int>& new_cbits) {
  return remap_by_lists(new_qubits, new_cbits);
}

template <class Entry>
QProg& QProg::remap_by_lists(const std::vector<Entry>& new_qubits, const std::vector<Entry>& new_cbits) {
  // Entry k of a list belongs to the k-th smallest index in use, not to index k. The sizes are
  // taken alongside because each table is indexed by the old number and must reach the largest one
  // in use.
  const size_t nq = qubits_num();
  const size_t nc = cbits_num();
  const std::vector<size_t> used_q = sorted_distinct(qubits());
  // No bits given keeps every bit, as an empty cbit map does (the table below is then the
  // identity): the list form's own default would otherwise refuse every program that
  // measures.
  const std::vector<size_t> used_c = new_cbits.empty() ? std::vector<size_t>{} : sorted_distinct(cbits());
  // The lengths must be checked before the tables are built: remap_table reads one new index for
  // each used one, without a bounds check on that list.
  require_remap_length(new_qubits.size(), used_q.size(), "qubits", "QProg", 1016);
  require_remap_length(new_cbits.size(), used_c.size(), "cbits", "QProg", 1018);
  const std::vector<size_t> qubits_to = OperationHandler::remap_entries(new_qubits, "remap_qubits");
  const std::vector<size_t> cbits_to = OperationHandler::remap_entries(new_cbits, "remap_cbits");
  const std::vector<size_t> qubit_table = OperationHandler::remap_table(nq, used_q, qubits_to);
  const std::vector<size_t> cbit_table = OperationHandler::remap_table(nc, used_c, cbits_to);

  // Renumber a copy and commit it only when every node was renumbered.
  QProg work(*this);
  OperationHandler::remap_prog(work, qubit_table, cbit_table);
  return commit_remap(std::move(work), OperationHandler::table_or_same(qubit_table),
                      OperationHandler::table_or_same(cbit_table));
}

QProg& QProg::remap(std::map<size_t, size_t> qubit_map, std::map<size_t, size_t> cbit_map) {
  // The map alone shows clashes between its own keys. A clash with a held qubit or bit that the
  // map does not list is found later, in commit_remap.
  refuse_merging_map(qubit_map, "qubit");
  refuse_merging_map(cbit_map, "bit");
  QProg work(*this);
  OperationHandler::remap_prog(work, qubit_map, cbit_map);
  return commit_remap(std::move(work), OperationHandler::map_or_same(qubit_map), OperationHandler::map_or_same(cbit_map));
}

QProg& QProg::commit_remap(QProg&& work, const std::function<size_t(size_t)>& qubit,
                           const std::function<size_t(size_t)>& cbit) {
  // Both forms, list and map, keep the order of first appearance: the preset qubits are
  // renumbered where they stand, and the operations merged again in their order.
  work.m_qubit_cache.renumber_preset(qubit);
  // The cached list still has the old numbers after the renumbering, so it must be dropped before
  // the refresh that follows.
  work.invalidate_caches();
  work.update_qubits_cache();  // a qubit that cannot be counted is refused here, before the commit
  // Two qubits made one would run each other's gates; two bits made one would keep one
  // outcome of two. Said so before a gate that holds both is named, as circuits say it.
  OperationHandler::refuse_merging(qubits(), qubit, "qubit");
  // These lists are still this program's old numbers, which is what the renumbering takes as
  // input. The checks therefore have to run before the assignment below replaces them.
  OperationHandler::refuse_merging(cbits(), cbit, "bit");
  OperationHandler::refuse_colliding_gates(work.m_operations);
  *this = std::move(work);
  return *this;
}

// ------------------------------------------------------------------ branch and loop programs

QProgOperation QProg::operation_of(const QProgNode& node, bool top_level) {
  // A node without a value gives a different exception by depth: ArgumentError in the list the
  // caller passed in, std::bad_variant_access inside a branch or loop body.
  if (node.valueless_by_exception()) {
    if (top_level) throw ArgumentError("QProg::from_qprog_nodes");
    throw std::bad_variant_access();
  }
  switch (node.index()) {
    case 0: {
      const QGate& gate = std::get<QGate>(node);
      if (gate.gate_type() == GateType::MEASURE) refuse_measure_gate(gate);
      return gate;
    }
    case 1:
      return std::get<QMeasure>(node);
    case 2: {
      const QCircuit& circuit = std::get<QCircuit>(node);
      refuse_measure_gates(circuit, "append_circuit");
      return circuit;
    }
    case 3:
      // A null pointer is refused by the function called here, as it is for the loop case below.
      return from_qprog_qifnode(std::get<std::shared_ptr<QIFNode>>(node));
    default:
      return from_qprog_qwhilenode(std::get<std::shared_ptr<QWhileNode>>(node));
  }
}

void QProg::append_operation(QProgOperation&& op) {
  // The flag is taken from the node before the move, since afterwards `op` no longer holds its
  // content.
  note_control_flow(op);
  m_operations.push_back(std::move(op));
  invalidate_caches(true);
}

void QProg::from_qprog_nodes(std::vector<QProgNode>& nodes) {
  // Every node is converted before any is appended: a refused one (a repeated branch
  // condition, a Measure gate) leaves the program as it was.
  std::vector<QProgOperation> converted;
  converted.reserve(nodes.size());
  for (const auto& node : nodes) converted.push_back(operation_of(node, true));
  // With the room reserved first, the appends below cannot fail halfway because the node list has
  // to grow.
  m_operations.reserve(m_operations.size() + converted.size());
  for (auto& op : converted) append_operation(std::move(op));
}

// Conversion is recursive: operation_of builds a nested branch or loop, which calls back here for
// its own bodies. The call depth therefore follows the nesting depth of the input.
QProg QProg::body_of(const std::vector<QProgNode>& nodes) {
  QProg body;
  for (const auto& node : nodes) body.append_operation(operation_of(node, false));
  return body;
}

QProg QProg::from_qprog_qifnode(std::shared_ptr<QIFNode> node) {
  // A missing node is as unusable as a node without a value.
  if (!node) throw ArgumentError("QProg::from_qprog_nodes");
  QProg prog;
  // The record must be in place before the first add_condition_branch, which refuses a program
  // without one.
  prog.m_branches = BranchRecord{{}, ConditionIndex{}};
  prog.m_kind = kBranch;
  prog.m_has_control_flow = true;
  // Only kind 1 has its condition and else branches read. For another kind the program comes back
  // with no branches and still open, so add_condition_branch can fill it later.
  if (node->branch_kind != 1) return prog;
  prog.add_condition_branch(CBitConditionExpression(node->cbits), body_of(node->nodes));
  // Kind 2 becomes an else without a condition and kind 3 a further condition over its own bits;
  // other kinds are skipped. A repeat throws: bits {0, 1} followed by {1, 0} is one condition
  // given twice, and so is a second else.
  for (const auto& branch : node->else_branches) {
    if (branch.branch_kind == 2)
      prog.add_condition_branch(CBitConditionExpression(), body_of(branch.nodes));
    else if (branch.branch_kind == 3)
      prog.add_condition_branch(CBitConditionExpression(branch.cbits), body_of(branch.nodes));
  }
  prog.finished_branch();
  return prog;
}

// A loop program holds exactly one node, its body, and keeps the condition outside the node list.
QProg QProg::from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node) {
  if (!node) throw ArgumentError("QProg::from_qprog_nodes");
  CBitConditionExpression condition(node->cbits);
  QProg prog;
  prog.m_loop_condition = condition;
  prog.m_kind = kLoop;
  prog.m_has_control_flow = true;
  QProg body = body_of(node->nodes);
  body.m_has_control_flow = true;
  prog.m_operations.emplace_back(std::move(body));
  // The body was put into the list directly rather than through append_operation, so the caches
  // have to be invalidated here.
  prog.invalidate_caches();
  return prog;
}

// The explicit copy selects the overload that takes the body over, leaving the caller's program
// untouched.
void QProg::add_condition_branch(CBitConditionExpression condition, const QProg& body) {
  add_condition_branch(std::move(condition), QProg(body));
}

// Taken, not copied: each level of a nest of branches holds every level below it, so a
// copy per level would cost the square of the depth.
void QProg::add_condition_branch(CBitConditionExpression condition, QProg&& body) {
  // All three refusals come before the first change, so a throw leaves conditions and bodies as
  // they were.
  if (!m_branches) throw ArgumentError("The prog is not branch qprog, shouldn't add_condition_branch");
  // Once finished the repetition test is gone; a late branch could repeat a condition.
  if (!m_branches->condition_index)
    throw ArgumentError("The branch qprog is finished, shouldn't add_condition_branch");
  if (m_branches->condition_index->repeats(m_branches->conditions, condition))
    throw ArgumentError("Shouldn't use same CBitConditionExpression");
  // Conditions and bodies grow together: the condition at position i guards the body at position
  // i. The index stores that position, so the condition has to be in the vector before it is added
  // there.
  m_branches->conditions.push_back(std::move(condition));
  m_branches->condition_index->add(m_branches->conditions, m_branches->conditions.size() - 1);
  body.m_has_control_flow = true;
  m_operations.emplace_back(std::move(body));
  invalidate_caches(true);
}

void QProg::finished_branch() {
  if (!m_branches) throw ArgumentError("The prog is not branch qprog, shouldn't finished_branch()");
  // Only the repetition index is dropped; the conditions stay readable through branch_exps.
  // Calling this a second time does no harm.
  m_branches->condition_index.reset();
}

// The reference points into the branch record, so it is valid only while this program keeps that
// record.
const std::vector<CBitConditionExpression>& QProg::branch_exps() const {
  if (!m_branches) throw ArgumentError("The prog is not branch qprog. Shouldn't use branch_exps()");
  return m_branches->conditions;
}

// ------------------------------------------------------------------ remap checks

std::vector<size_t> OperationHandler::remap_entries(const std::vector<int>& entries, const char* what) {
  // Tested while the values are still signed: converted to size_t, -1 would turn into the largest
  // index and pass as an ordinary one.
  for (int v : entries)
    if (v < 0) throw std::invalid_argument(std::string(what) + " contains negative values.");
  return remap_entries(std::vector<size_t>(entries.begin(), entries.end()), what);
}

std::vector<size_t> OperationHandler::remap_entries(const std::vector<size_t>& entries, const char* what) {
  // Duplicates are looked for in a sorted copy, where equal values are neighbours. The entries are
  // returned in the given order, because the position says which old index each belongs to.
  std::vector<size_t> sorted(entries);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw std::invalid_argument(std::string(what) + " contains duplicate values.");
  return entries;
}

// Builds a table from old index to new, with unused indices mapped to themselves. For size 6, used
// {2, 5} and fresh {7, 0} the result is 0, 1, 7, 3, 4, 0. Index 0 keeps its entry although 5 now
// goes there too; that matters only if 0 is held, which refuse_merging checks.
std::vector<size_t> OperationHandler::remap_table(size_t size, const std::vector<size_t>& used_sorted,
                                                  const std::vector<size_t>& fresh) {
  require_allocatable(size, sizeof(size_t), "remap table");
  std::vector<size_t> table(size);
  for (size_t i = 0; i < size; ++i) table[i] = i;
  // at() throws if a used index lies outside the table, so `size` has to exceed the largest of
  // them.
  for (size_t k = 0; k < used_sorted.size(); ++k) table.at(used_sorted[k]) = fresh[k];
  return table;
}

// Expects gates that are already renumbered, and refuses one that now names the same qubit twice.
void OperationHandler::refuse_colliding_gates(const std::vector<QGate>& gates) {
  for (const QGate& gate : gates) require_distinct_qubits(gate.qubits(), "remap: gate " + gate.name());
}

void require_remap_length(size_t given, size_t held, const char* what, const char* owner, int line) {
  // Entries past the object's qubits (bits) would renumber nothing: a list of another
  // length was written for another object.
  if (given == held) return;
  TARVEX3_ARG_RUNTIME_ERROR_AT(owner, line, "remap",
                               "remap " << what << " size error.: " << given << (given == 1 ? " entry" : " entries")
                                        << " given for " << held << " "
                                        << (std::string(what) == "qubits" ? "qubit" : "bit") << (held == 1 ? "" : "s"));
}

void refuse_merging_map(const std::map<size_t, size_t>& map, const char* what) {
  std::map<size_t, size_t> source_of;  // new index -> the first key sent there
  for (const auto& [from, to] : map) {
    // emplace inserts nothing when the target is already taken, and `it` then points at the
    // earlier key. With 0 and 2 both sent to 3, the error names 0 and 2 as the pair and 3 as their
    // target.
    const auto [it, fresh] = source_of.emplace(to, from);
    if (!fresh)
      throw std::invalid_argument(
          fmt::format("remap would put {0}s {1} and {2} both on {0} {3}", what, it->second, from, to));
  }
}

void OperationHandler::refuse_merging(const std::vector<size_t>& held, const std::function<size_t(size_t)>& renumber,
                                      const char* what) {
  // Sorting by new index, then old, puts everything that lands on one target side by side, so
  // comparing neighbours is enough. Equal old indices are one qubit listed twice, not a clash:
  // held {1, 4, 1} with 4 sent to 1 gives (1,1), (1,1), (1,4), and only the last two throw.
  std::vector<std::pair<size_t, size_t>> moved;  // (new, old)
  moved.reserve(held.size());
  for (size_t x : held) moved.emplace_back(renumber(x), x);
  std::sort(moved.begin(), moved.end());
  for (size_t i = 1; i < moved.size(); ++i)
    if (moved[i].first == moved[i - 1].first && moved[i].second != moved[i - 1].second)
      throw std::invalid_argument(fmt::format("remap would put {0}s {1} and {2} both on {0} {3}", what,
                                              moved[i - 1].second, moved[i].second, moved[i].first));
}

}  // namespace Tarvex3
