/*
 * Holds a circuit as a list of gate nodes and links nodes that share qubits into a dependency
 * graph. The loaders and add_vertex only append unlinked nodes; build() then derives the edges
 * from list order. Nodes live in a std::list, so the pointers and iterators kept in m_node_index,
 * m_positions and the neighbour lists survive insertions and the removal of other nodes. A node's
 * index is its slot in both tables, and a removed node leaves an empty slot until
 * reallocate_index() renumbers. Changes to the gates set m_circuit_stale, which makes circuit()
 * rebuild its cached copy on the next call.
 */
#include "Transpiler/DAGQCircuit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <variant>

#include "Core/QuantumCircuit/QuantumRegister.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

namespace {
constexpr size_t kDefaultIndexReserve = 5000;
constexpr size_t kCircuitIndexReserve = 5000000;
constexpr int kLastWideKind = 54;  // kinds above this are non-unitary operations

// A gate that qualifies here is a barrier for build(): with CNOT(0,1), a three-qubit gate on 0, 1,
// 2 and CNOT(0,1) in that order, no edge is made at all, not even between the two CNOTs.
bool cuts_dependencies(const QGate& g) { return gate_number(g.gate_type()) > kLastWideKind || g.qubits_num() >= 3; }

// Drops every occurrence of the pointer, so an edge that was added twice disappears completely.
template <class List>
void erase_all(List& list, DAGNode* node) {
  list.remove(node);
}

// Works on one list only. The callers remove_pre_node and remove_post_node therefore leave the
// other end of the edge in place, and an absent index is ignored.
template <class List>
void erase_first_with_index(List& list, size_t index) {
  auto it = std::find_if(list.begin(), list.end(), [&](const DAGNode* n) { return n->index == index; });
  if (it != list.end()) list.erase(it);
}
}  // namespace

// ------------------------------------------------------------------- DAGNode

void DAGNode::remove_pre_node(size_t i) { erase_first_with_index(pre_nodes, i); }
void DAGNode::remove_post_node(size_t i) { erase_first_with_index(post_nodes, i); }

// Detaches the neighbours from this node but leaves this node's own lists filled, which suits
// callers that destroy the node right afterwards.
void DAGNode::remove_edges() {
  for (DAGNode* p : pre_nodes) erase_all(p->post_nodes, this);
  for (DAGNode* s : post_nodes) erase_all(s->pre_nodes, this);
}

// -------------------------------------------------------- construction, copy

DAGQCircuit::DAGQCircuit() {
  m_node_index.reserve(kDefaultIndexReserve);
  m_positions.reserve(kDefaultIndexReserve);
}

// Skips the initial reservation because dag_from_qcircuit fills the object through from_circuit,
// which reserves for itself.
DAGQCircuit::DAGQCircuit(NoReserve) {}

// Rebuilds both lookup tables, since copied pointers and iterators would refer to the other
// object's list. Re-pointing reads p->index through the old pointers, so the neighbours of each
// node in `other` must still be alive when it is copied.
DAGQCircuit::DAGQCircuit(const DAGQCircuit& other)
    : m_nodes(other.m_nodes),
      m_node_count(other.m_node_count),
      m_circuit(other.m_circuit),
      m_circuit_stale(other.m_circuit_stale),
      m_mapping(other.m_mapping) {
  // Sized by m_node_count rather than by the number of live nodes: slots of removed nodes stay
  // null, and every surviving node keeps its index.
  m_node_index.assign(m_node_count, nullptr);
  m_positions.assign(m_node_count, m_nodes.end());
  for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
    m_node_index[it->index] = &*it;
    m_positions[it->index] = it;
  }
  // The copied lists still point into `other`: re-point them at our nodes of the same index.
  auto repoint = [&](std::list<DAGNode*>& list) {
    for (DAGNode*& p : list) p = m_node_index[p->index];
  };
  for (DAGNode& n : m_nodes) {
    repoint(n.pre_nodes);
    repoint(n.post_nodes);
  }
}

DAGQCircuit& DAGQCircuit::operator=(const DAGQCircuit& other) {
  // The copy is completed in a temporary and then move-assigned, so an exception while copying
  // leaves this object unchanged.
  if (this != &other) *this = DAGQCircuit(other);
  return *this;
}

DAGQCircuit& DAGQCircuit::operator=(DAGQCircuit&& other) noexcept {
  if (this == &other) return *this;
  // Moving a std::list hands over its elements without relocating them, so the node addresses in
  // the moved tables and neighbour lists stay valid.
  m_nodes = std::move(other.m_nodes);
  m_node_count = other.m_node_count;
  m_node_index = std::move(other.m_node_index);
  m_positions = std::move(other.m_positions);
  m_circuit = std::move(other.m_circuit);
  m_circuit_stale = other.m_circuit_stale;
  m_mapping = std::move(other.m_mapping);
  return *this;
}

DAGQCircuit dag_from_qcircuit(const QCircuit& circuit, const char* entry) {
  DAGQCircuit dag{DAGQCircuit::NoReserve{}};
  dag.from_circuit(circuit, false, entry);
  return dag;
}

// ------------------------------------------------------------------- filling

void DAGQCircuit::drop_nodes() {
  // Clearing the vectors keeps their capacity, so a DAG that is refilled does not have to reserve
  // its index again.
  m_node_index.clear();
  m_positions.clear();
  m_nodes.clear();
  m_circuit_stale = true;
  m_node_count = 0;
}

// The new index equals the length of both tables before the push, so all three must grow together.
// No edges are made here.
template <class Gate>
size_t DAGQCircuit::append_new_node(Gate&& gate) {
  const size_t index = m_node_count;
  DAGNode& n = m_nodes.emplace_back(index, std::forward<Gate>(gate));
  m_node_index.push_back(&n);
  m_positions.push_back(std::prev(m_nodes.end()));
  ++m_node_count;
  m_circuit_stale = true;
  return index;
}

size_t DAGQCircuit::add_vertex(const QGate& gate) { return append_new_node(gate); }
size_t DAGQCircuit::add_vertex(QGate&& gate) { return append_new_node(std::move(gate)); }

void DAGQCircuit::from_circuit(const QCircuit& circuit, bool only_two_qubit, const char* entry) {
  // Checked before drop_nodes(), so if this throws, the nodes already held are still there.
  QProg::refuse_measure_gates(circuit, entry);
  drop_nodes();
  // Reserves room for five million pointers, about 40 MB of address space with 8-byte pointers, so
  // that the index does not reallocate while it grows to that size.
  if (m_node_index.capacity() < kCircuitIndexReserve) m_node_index.reserve(kCircuitIndexReserve);
  const auto& ops = circuit.operations();
  // The shortcut is valid only when the circuit carries no dagger or control marks and each
  // operation is a plain gate; otherwise gate_operations() has to produce the gate list first.
  const bool flat = circuit.dagger_marks().empty() && circuit.control_marks().empty() &&
                    std::all_of(ops.begin(), ops.end(), [](const QCircuitOperation& op) {
                      return std::holds_alternative<QGate>(op);
                    });
  if (flat) {
    // Nothing to expand or mark: copy each gate once, straight into its node.
    reserve_index(m_node_index.size() + ops.size());
    for (const QCircuitOperation& op : ops) {
      poll_interrupt_sparsely();
      const QGate& g = std::get<QGate>(op);
      // Kinds above kLastWideKind are left out of the DAG here, whereas from_qprog keeps them.
      if (gate_number(g.gate_type()) <= kLastWideKind && (!only_two_qubit || g.qubits_num() == 2)) add_vertex(g);
    }
    return;
  }
  std::vector<QGate> gates = circuit.gate_operations(only_two_qubit);
  reserve_index(m_node_index.size() + gates.size());
  for (QGate& g : gates) {
    poll_interrupt_sparsely();
    if (gate_number(g.gate_type()) <= kLastWideKind) add_vertex(std::move(g));
  }
}

// Collects everything first and creates the nodes afterwards. The old nodes are dropped before the
// checks, so a rejected program leaves the DAG empty.
void DAGQCircuit::from_qprog(const QProg& prog, bool, bool reject_wide_controls) {
  drop_nodes();
  std::vector<QGate> collected;
  for (const QProgOperation& op : prog.flatten_operations()) {
    poll_interrupt_sparsely();
    if (const QGate* g = std::get_if<QGate>(&op)) {
      // Five controls pass and six are refused.
      if (reject_wide_controls && g->controls_ref().size() > 5)
        throw ArgumentError("Your circuit contains control gates with more than 5 qubits.");
      collected.push_back(*g);
    } else if (const QMeasure* m = std::get_if<QMeasure>(&op)) {
      // A measurement becomes an ordinary MEASURE node with its classical bit index stored as the
      // gate's double parameter; to_qprog() turns such nodes back into measurements.
      QGate measure(GateType::MEASURE, {m->get_qubit()}, {static_cast<double>(m->get_cbit().index)});
      m_measure_gates.push_back(measure);
      collected.push_back(std::move(measure));
    }
  }
  reserve_index(m_node_index.size() + collected.size());
  for (QGate& g : collected) {
    poll_interrupt_sparsely();
    add_vertex(std::move(g));
  }
}

// --------------------------------------------------------------------- edges

void DAGQCircuit::build() {
  // Old neighbour pointers are discarded without being followed, which is why build() can run
  // after remove_vertexs_need_build() has left some of them dangling.
  for (DAGNode& n : m_nodes) {
    poll_interrupt_sparsely();
    n.pre_nodes.clear();
    n.post_nodes.clear();
  }
  // Last node seen on each qubit in use since the last cut: an entry counts only when
  // it was set in the current era, and a cut starts a new era.
  std::vector<size_t> used;
  used.reserve(2 * m_nodes.size());
  for (const DAGNode& n : m_nodes) {
    poll_interrupt_sparsely();
    used.insert(used.end(), n.gate.targets_ref().begin(), n.gate.targets_ref().end());
    used.insert(used.end(), n.gate.controls_ref().begin(), n.gate.controls_ref().end());
  }
  // Maps the qubits in use to compact slots, so the tables below are sized by the qubits that
  // occur and not by the largest qubit number.
  const QubitNumbering number(std::move(used));
  std::vector<int> last(number.size(), -1);
  std::vector<size_t> era_of(number.size(), 0);
  // Starts at 1 while era_of is filled with 0, so every qubit begins without a last node.
  size_t era = 1;
  auto last_of = [&](size_t q) -> int {
    const size_t k = number(q);
    return era_of[k] == era ? last[k] : -1;
  };
  auto set_last = [&](size_t q, int v) {
    const size_t k = number(q);
    last[k] = v;
    era_of[k] = era;
  };
  for (DAGNode& n : m_nodes) {
    poll_interrupt_sparsely();
    const QGate& g = n.gate;
    const auto& targets = g.targets_ref();
    const auto& controls = g.controls_ref();
    if (cuts_dependencies(g)) {
      // Raising the era forgets the last node of all qubits in one step, without clearing the
      // tables. The cutting node itself gets no edges.
      ++era;
      continue;
    }
    const size_t count = g.qubits_num();
    if (count == 0) throw ArgumentError("DAGQCircuit::build:  Only supports single and double gate");
    // a: the first target; b: the first control, else the second target.
    const size_t a = targets.empty() ? controls[0] : targets[0];
    const bool has_b = count == 2;
    size_t b = a;
    if (has_b) b = targets.empty() ? controls[1] : (controls.empty() ? targets[1] : controls[0]);
    // Both previous nodes are read before either qubit is updated, otherwise the gate could find
    // itself as its own predecessor.
    const int la = last_of(a);
    const int lb = has_b ? last_of(b) : -1;
    if (la != -1) add_edge(m_node_index[la], &n);
    // When both qubits were last used by the same node, one edge is enough: two consecutive CNOTs
    // on qubits 0 and 1 are linked once, not twice.
    if (has_b && lb != -1 && lb != la) add_edge(m_node_index[lb], &n);
    set_last(a, static_cast<int>(n.index));
    if (has_b) set_last(b, static_cast<int>(n.index));
  }
}

// Records the edge at both ends and does not look for an existing one, so a repeated call stores
// it twice and raises both degrees.
void DAGQCircuit::add_edge(DAGNode* from, DAGNode* to) {
  from->post_nodes.push_back(to);
  to->pre_nodes.push_back(from);
}

void DAGQCircuit::add_edge(size_t from, size_t to) {
  add_edge(live_node(from, "DAGQCircuit::add_edge"), live_node(to, "DAGQCircuit::add_edge"));
}

void DAGQCircuit::remove_edge(DAGNode* from, DAGNode* to) {
  erase_all(from->post_nodes, to);
  erase_all(to->pre_nodes, from);
}

void DAGQCircuit::remove_edge(size_t from, size_t to) {
  remove_edge(live_node(from, "DAGQCircuit::remove_edge"), live_node(to, "DAGQCircuit::remove_edge"));
}

// Rejects indices past the table as well as null slots left by removed nodes; `who` names the
// calling method in the message.
DAGNode* DAGQCircuit::live_node(size_t index, const char* who) const {
  if (index >= m_node_index.size() || m_node_index[index] == nullptr)
    throw std::out_of_range(std::string(who) + ": no node with index " + std::to_string(index) + ".");
  return m_node_index[index];
}

DAGNode* DAGQCircuit::node(size_t index) const { return live_node(index, "DAGQCircuit::node"); }

// --------------------------------------------------------------------- edits

void DAGQCircuit::insert(size_t index, const std::vector<QGate>& gates) {
  // Searches in list order. A node that is last in the list is refused just like an unknown index,
  // because the gates must go between two existing nodes.
  auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const DAGNode& n) { return n.index == index; });
  if (it == m_nodes.end() || std::next(it) == m_nodes.end())
    throw std::runtime_error("DAGQCircuit::insert: index out of range");
  // Emplacing before this fixed successor keeps the gates in their given order. With nodes 0, 1,
  // 2, inserting two gates after 0 gives the list order 0, 3, 4, 1, 2; build() must run to link
  // them.
  auto pos = std::next(it);
  for (const QGate& g : gates) {
    auto at = m_nodes.emplace(pos, m_node_count, g);
    m_node_index.push_back(&*at);
    m_positions.push_back(at);
    ++m_node_count;
  }
  m_circuit_stale = true;
}

// Serves all entries with one moving scan instead of one search each. Keys come in ascending order
// but list order may differ: for the list 0, 3, 1, 2 and keys 1 and 3, the scan finds 1, reaches
// the end, wraps and then finds 3. Unlike insert(), it accepts the last node.
void DAGQCircuit::batch_insert(std::map<size_t, std::vector<QGate>>& inserts) {
  auto entry = inserts.begin();
  auto it = m_nodes.begin();
  bool handled_since_head = false;
  while (entry != inserts.end()) {
    poll_interrupt_sparsely();
    if (it == m_nodes.end()) {
      // A whole pass from the head without a match means the key does not exist. Entries handled
      // earlier stay inserted, hence the stale mark before the throw.
      if (!handled_since_head) {
        m_circuit_stale = true;
        throw std::runtime_error("DAGQCircuit::insert: index out of range");
      }
      it = m_nodes.begin();
      handled_since_head = false;
      continue;
    }
    if (it->index != entry->first) {
      ++it;
      continue;
    }
    auto pos = std::next(it);
    for (const QGate& g : entry->second) {
      auto at = m_nodes.emplace(pos, m_node_count, g);
      m_node_index.push_back(&*at);
      m_positions.push_back(at);
      ++m_node_count;
    }
    it = pos;  // continue after the found node's old successor: new nodes are passed over
    handled_since_head = true;
    ++entry;
  }
  m_circuit_stale = true;
}

// True when the gates share a qubit not yet in `used`. All shared qubits are added, so a later
// pair sharing only those gets false: {0,1} with {1,2} returns true and records 1, and asking
// again returns false.
bool check_gate_connected(const QGate& a, const QGate& b, std::set<int>& used) {
  const std::vector<size_t> qa = a.qubits();
  bool found = false;
  for (size_t q : b.qubits()) {
    if (std::find(qa.begin(), qa.end(), q) == qa.end()) continue;
    if (used.insert(static_cast<int>(q)).second) found = true;
  }
  return found;
}

// Bridges the gap before erasing: removing the middle of the chain 0, 1, 2 on one qubit links 0 to
// 2. Predecessors are tried from the highest index and successors from the lowest, and `used` is
// shared by all pairs, so the closest pair by index claims a qubit first.
void DAGQCircuit::remove_vertex(DAGNode* node) {
  std::vector<DAGNode*> preds(node->pre_nodes.begin(), node->pre_nodes.end());
  std::vector<DAGNode*> succs(node->post_nodes.begin(), node->post_nodes.end());
  std::stable_sort(preds.begin(), preds.end(), [](DAGNode* x, DAGNode* y) { return x->index > y->index; });
  std::stable_sort(succs.begin(), succs.end(), [](DAGNode* x, DAGNode* y) { return x->index < y->index; });
  std::set<int> used;
  for (DAGNode* p : preds)
    for (DAGNode* s : succs)
      if (check_gate_connected(p->gate, s->gate, used) &&
          std::find(p->post_nodes.begin(), p->post_nodes.end(), s) == p->post_nodes.end())
        add_edge(p, s);
  node->remove_edges();
  // Saved because the erase destroys the node, and the index is still needed after it.
  const size_t index = node->index;
  m_node_index[index] = nullptr;
  m_nodes.erase(m_positions[index]);
  m_positions[index] = m_nodes.end();
  m_circuit_stale = true;
}

void DAGQCircuit::remove_vertex(size_t index) { remove_vertex(live_node(index, "DAGQCircuit::remove_vertex")); }

// Erases many nodes without bridging or unlinking. Survivors may still hold pointers to erased
// nodes, so build() must run before any neighbour list is read.
void DAGQCircuit::remove_vertexs_need_build(const std::vector<size_t>& indices) {
  // All indices are validated before anything changes. Duplicates are harmless, since they only
  // set the same flag again.
  for (size_t i : indices)
    if (i >= m_node_count || i >= m_node_index.size() || m_node_index[i] == nullptr)
      throw std::runtime_error("DAGQCircuit::remove_vertexs_need_build: vertex not found.");
  std::vector<char> doomed(m_node_index.size(), 0);
  for (size_t i : indices) doomed[i] = 1;
  m_nodes.remove_if([&](const DAGNode& n) {
    poll_interrupt_sparsely();
    return doomed[n.index] != 0;
  });
  for (size_t i : indices) {
    m_node_index[i] = nullptr;
    m_positions[i] = m_nodes.end();
  }
  m_circuit_stale = true;
}

void DAGQCircuit::remove_back() {
  if (m_nodes.empty()) return;
  DAGNode& last = m_nodes.back();
  // Unlink it so no neighbour keeps a dangling pointer (routing only calls this on a
  // DAG without edges, where this does nothing).
  last.remove_edges();
  m_node_index[last.index] = nullptr;
  m_positions[last.index] = m_nodes.end();
  m_nodes.pop_back();
  m_circuit_stale = true;
}

// Renumbers the live nodes 0, 1, 2 and so on in list order, closing the gaps: 0, 3, 4, 1, 2
// becomes 0 to 4. Indices held by callers stop being valid, but edges survive because they are
// pointers.
void DAGQCircuit::reallocate_index() {
  m_node_index.clear();
  m_node_index.reserve(m_nodes.size());
  m_positions.clear();
  m_positions.reserve(m_nodes.size());
  size_t i = 0;
  for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
    poll_interrupt_sparsely();
    it->index = i++;
    m_node_index.push_back(&*it);
    m_positions.push_back(it);
  }
  m_node_count = m_nodes.size();
}

void DAGQCircuit::clear() { drop_nodes(); }

// --------------------------------------------------------------- conversions

QProg DAGQCircuit::to_qprog() const {
  QProg prog;
  prog.reserve(m_node_index.size());
  for (const DAGNode& n : m_nodes) {
    poll_interrupt_sparsely();
    if (n.gate.gate_type() == GateType::MEASURE)
      prog.append_measure(measure_from_gate(n.gate));
    else
      prog.append_gate(n.gate);
  }
  return prog;
}

// Returns a reference to the cached member, so a later call after an edit replaces its contents.
const QCircuit& DAGQCircuit::circuit() {
  if (m_circuit_stale) {
    m_circuit = QCircuit();
    for (const DAGNode& n : m_nodes) {
      poll_interrupt_sparsely();
      m_circuit.append_gate(n.gate);
    }
    // Cleared only after the loop, so a rebuild cut short by an exception starts afresh next time.
    m_circuit_stale = false;
  }
  return m_circuit;
}

std::vector<QGate> DAGQCircuit::gate_list() const {
  std::vector<QGate> out;
  out.reserve(m_nodes.size());
  for (const DAGNode& n : m_nodes) {
    poll_interrupt_sparsely();
    out.push_back(n.gate);
  }
  return out;
}

std::vector<QGate> DAGQCircuit::gates() const {
  std::vector<QGate> out;
  for (const DAGNode& n : m_nodes) out.push_back(n.gate);
  return out;
}

std::vector<int> DAGQCircuit::nodes() const {
  std::vector<int> out;
  out.reserve(m_nodes.size());
  for (const DAGNode& n : m_nodes) out.push_back(static_cast<int>(n.index));
  return out;
}

// Reads only successor lists, so an edge recorded at both ends is reported once.
std::vector<std::pair<int, int>> DAGQCircuit::edges() const {
  std::vector<std::pair<int, int>> out;
  for (const DAGNode& n : m_nodes)
    for (const DAGNode* s : n.post_nodes) out.emplace_back(static_cast<int>(n.index), static_cast<int>(s->index));
  return out;
}

}  // namespace Tarvex3
