// Read-only queries on a DAG whose edges are built: neighbours, layers, runs, blocks
// on qubit pairs and the longest dependency path.
#include <algorithm>
#include <deque>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumRegister.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Transpiler/DAGQCircuit.h"

namespace Tarvex3 {

namespace {
constexpr int kLastWideKind = 54;
bool non_unitary(const QGate& g) { return gate_number(g.gate_type()) > kLastWideKind; }

template <class List>
std::vector<size_t> indices_of(const List& list) {
  std::vector<size_t> out;
  out.reserve(list.size());
  for (const DAGNode* n : list) out.push_back(n->index);
  return out;
}
}  // namespace

size_t DAGQCircuit::in_degree(size_t index) const { return live_node(index, "DAGQCircuit::in_degree")->pre_nodes.size(); }
size_t DAGQCircuit::out_degree(size_t index) const {
  return live_node(index, "DAGQCircuit::out_degree")->post_nodes.size();
}
std::vector<size_t> DAGQCircuit::in_neighbors(size_t index) const {
  return indices_of(live_node(index, "DAGQCircuit::in_neighbors")->pre_nodes);
}
std::vector<size_t> DAGQCircuit::out_neighbors(size_t index) const {
  return indices_of(live_node(index, "DAGQCircuit::out_neighbors")->post_nodes);
}

std::vector<std::vector<size_t>> DAGQCircuit::in_edges(size_t index) const {
  std::vector<std::vector<size_t>> out;
  for (size_t p : in_neighbors(index)) out.push_back({p, index});
  return out;
}

std::vector<std::vector<size_t>> DAGQCircuit::out_edges(size_t index) const {
  std::vector<std::vector<size_t>> out;
  for (size_t s : out_neighbors(index)) out.push_back({index, s});
  return out;
}

std::vector<QGate> DAGQCircuit::two_qubit_gates() const {
  std::vector<QGate> out;
  for (const DAGNode& n : m_nodes)
    if (n.gate.qubits_num() == 2) out.push_back(n.gate);
  return out;
}

std::vector<int> DAGQCircuit::two_qubit_gate_nodes() const {
  std::vector<int> out;
  for (const DAGNode& n : m_nodes)
    if (n.gate.qubits_num() == 2) out.push_back(static_cast<int>(n.index));
  return out;
}

std::vector<QGate> DAGQCircuit::get_initial_front_layer_gates() const {
  std::vector<QGate> out;
  for (const DAGNode& n : m_nodes)
    if (n.pre_nodes.empty()) out.push_back(n.gate);
  return out;
}

// Peels the DAG layer by layer: a layer's nodes leave the graph one after the other,
// and a successor joins the next layer when the node leaving is its last predecessor.
// Counting the remaining predecessors gives the same layers as removing the nodes from
// a copy, without copying the gates.
template <class F>
void DAGQCircuit::walk_layers(F&& on_layer) const {
  std::vector<size_t> remaining(m_node_index.size(), 0);
  std::vector<int> layer;
  for (const DAGNode& n : m_nodes) {
    remaining[n.index] = n.pre_nodes.size();
    if (n.pre_nodes.empty()) layer.push_back(static_cast<int>(n.index));
  }
  std::vector<int> next;
  while (!layer.empty()) {
    on_layer(layer);
    next.clear();
    for (int i : layer) {
      const DAGNode* n = m_node_index[i];
      for (const DAGNode* s : n->post_nodes)
        if (remaining[s->index] == 1) next.push_back(static_cast<int>(s->index));
      for (const DAGNode* s : n->post_nodes) --remaining[s->index];
    }
    layer.swap(next);
  }
}

size_t DAGQCircuit::get_depth() const {
  size_t depth = 0;
  walk_layers([&](const std::vector<int>&) { ++depth; });
  return depth;
}

std::vector<std::vector<int>> DAGQCircuit::layers() const {
  std::vector<std::vector<int>> out;
  walk_layers([&](const std::vector<int>& layer) { out.push_back(layer); });
  return out;
}

std::vector<std::list<size_t>> DAGQCircuit::to_qubits_dag() const {
  std::vector<std::list<size_t>> out;
  for (const DAGNode& n : m_nodes)
    for (size_t q : n.gate.qubits()) {
      if (q >= out.size()) out.resize(checked_index_table_size(q, sizeof(out[0])));
      out[q].push_back(n.index);
    }
  return out;
}

namespace {
template <class Pred>
std::vector<std::vector<int>> runs_where(const std::list<DAGNode>& nodes, size_t index_size, Pred in_run) {
  std::vector<std::vector<int>> out;
  std::vector<bool> visited(index_size, false);
  for (const DAGNode& start : nodes) {
    if (!in_run(start.gate)) continue;
    std::vector<int> run;
    const DAGNode* cur = &start;
    while (true) {
      if (!visited[cur->index]) {
        run.push_back(static_cast<int>(cur->index));
        visited[cur->index] = true;
      }
      if (cur->post_nodes.size() != 1 || !in_run(cur->post_nodes.front()->gate)) break;
      cur = cur->post_nodes.front();
    }
    if (!run.empty()) out.push_back(std::move(run));
  }
  return out;
}
}  // namespace

std::vector<std::vector<int>> DAGQCircuit::collect_runs(const std::set<GateType>& types) const {
  return runs_where(m_nodes, m_node_index.size(), [&](const QGate& g) { return types.count(g.gate_type()) != 0; });
}

std::vector<std::vector<int>> DAGQCircuit::collect_runs(bool single) const {
  return runs_where(m_nodes, m_node_index.size(), [&](const QGate& g) { return (g.qubits_num() == 1) == single; });
}

std::vector<Block2q> DAGQCircuit::collect_2q_blocks() const {
  std::vector<Block2q> out;
  out.reserve(m_node_index.size());
  std::vector<bool> visited(m_node_index.size(), false);
  // Marks the members of the block being collected, by block number + 1.
  std::vector<size_t> in_block(m_node_index.size(), 0);
  std::deque<const DAGNode*> queue;
  std::vector<size_t> block;
  block.reserve(32);
  size_t block_no = 0;

  auto take = [&](const DAGNode* n) {
    if (visited[n->index]) return;
    block.push_back(n->index);
    in_block[n->index] = block_no;
    visited[n->index] = true;
  };

  for (const DAGNode& seed : m_nodes) {
    poll_interrupt_sparsely();
    if (non_unitary(seed.gate)) {
      visited[seed.index] = true;
      continue;
    }
    if (visited[seed.index] || seed.gate.qubits_num() != 2) continue;
    ++block_no;
    const std::vector<size_t> qubits = seed.gate.qubits();
    block.clear();

    queue.push_back(&seed);
    while (!queue.empty()) {
      const DAGNode* n = queue.front();
      queue.pop_front();
      take(n);
      for (const DAGNode* p : n->pre_nodes) {
        if (non_unitary(p->gate))
          visited[p->index] = true;
        else if (!visited[p->index] && p->gate.qubits_num() == 1)
          queue.push_back(p);
      }
    }
    std::reverse(block.begin(), block.end());

    queue.push_back(&seed);
    while (!queue.empty()) {
      const DAGNode* d = queue.front();
      queue.pop_front();
      take(d);
      for (const DAGNode* s : d->post_nodes) {
        const size_t count = s->gate.qubits_num();
        if (non_unitary(s->gate)) {
          visited[s->index] = true;
        } else if (count == 1) {
          queue.push_back(s);
        } else if (count == 2) {
          if (d->post_nodes.size() != 1) continue;
          bool on_pair = true;
          for (size_t q : s->gate.qubits())
            if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) on_pair = false;
          bool preds_in = true;
          for (const DAGNode* p : s->pre_nodes)
            if (in_block[p->index] != block_no) preds_in = false;
          if (on_pair && preds_in) queue.push_back(s);
        } else {
          throw ArgumentError("collect_2q_blocks not support more then 2q gate.");
        }
      }
    }
    out.push_back(Block2q{qubits, block});
  }
  return out;
}

namespace {
// depth(v) = 1 + the largest depth of v's predecessors, for `index` and every node behind
// it, memoised in `marks` (0: not known yet, -1: on the walk's stack), so each node is
// walked once over any number of calls.
void chain_depths(const DAGQCircuit& dag, const DAGNode* root, std::vector<int>& marks) {
  if (marks.size() < dag.node_index().size()) marks.resize(dag.node_index().size(), 0);
  if (marks[root->index] != 0) return;
  std::vector<std::pair<const DAGNode*, std::list<DAGNode*>::const_iterator>> stack;
  stack.emplace_back(root, root->pre_nodes.begin());
  marks[root->index] = -1;
  while (!stack.empty()) {
    auto& [n, it] = stack.back();
    if (it != n->pre_nodes.end()) {
      const DAGNode* p = *it++;
      if (marks[p->index] < 0) throw std::runtime_error("DAGQCircuit::longest_path: the edges form a cycle.");
      if (marks[p->index] == 0) {
        stack.emplace_back(p, p->pre_nodes.begin());
        marks[p->index] = -1;
      }
      continue;
    }
    int best = 0;
    for (const DAGNode* p : n->pre_nodes) best = std::max(best, marks[p->index]);
    marks[n->index] = best + 1;
    stack.pop_back();
  }
}

// The chain from `root` back to a node without predecessors that an exhaustive search
// would meet first: at each step the earliest predecessor that still reaches the depth.
void trace_chain(const DAGNode* root, const std::vector<int>& marks, std::vector<int>& path) {
  path.clear();
  for (const DAGNode* cur = root; cur != nullptr;) {
    path.push_back(static_cast<int>(cur->index));
    const DAGNode* next = nullptr;
    for (const DAGNode* p : cur->pre_nodes)
      if (marks[p->index] + 1 == marks[cur->index]) {
        next = p;
        break;
      }
    cur = next;
  }
}
}  // namespace

void longest_path_dfs(const DAGQCircuit& dag, int index, std::vector<int>& marks, std::vector<int>& path,
                      std::vector<int>& longest) {
  const DAGNode* root = dag.node(static_cast<size_t>(index));
  chain_depths(dag, root, marks);
  if (static_cast<size_t>(marks[root->index]) > longest.size()) {
    trace_chain(root, marks, path);
    longest = path;
  }
  path.clear();
}

// Every live node as a start, in index order; the first strictly longest chain wins. Only
// that chain is traced: tracing from every start would cost the square of a long chain.
std::vector<int> DAGQCircuit::longest_path() const {
  std::vector<int> marks(m_node_index.size(), 0), longest;
  const DAGNode* deepest = nullptr;
  for (const DAGNode* n : m_node_index) {
    if (n == nullptr) continue;
    chain_depths(*this, n, marks);
    if (deepest == nullptr || marks[n->index] > marks[deepest->index]) deepest = n;
  }
  if (deepest != nullptr) trace_chain(deepest, marks, longest);
  std::reverse(longest.begin(), longest.end());
  return longest;
}

}  // namespace Tarvex3
