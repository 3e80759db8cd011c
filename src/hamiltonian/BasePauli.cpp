/*
 * Multiplies single Pauli letters with their phases, packs the letters of many qubits into integer
 * keys, and maps such keys to ids. A key holds two bits per qubit, 32 qubits to a word, and the
 * tree descends one word per level through a small hash table in each node. Lookups leave the id
 * they find in m_result. An insert without data instead leaves a pointer to the new node's data in
 * m_data_slot, and set_data must fill it before another insertion, which may move the nodes.
 */
#include "hamiltonian/BasePauli.h"

#include <algorithm>
#include <bit>
#include <iostream>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"

namespace Tarvex3 {

// The largest index itself is accepted. `who` names the caller at the start of the message.
void check_pauli_qubit_index(size_t qbit, const char* who) {
  if (qbit > kMaxPauliQubitIndex)
    throw std::invalid_argument(std::string(who) + ": qubit index " + std::to_string(qbit) +
                                " is above the largest Pauli qubit index " + std::to_string(kMaxPauliQubitIndex));
}

namespace HamiltonianPauli {

namespace {
const std::complex<double> kI(0, 1);
}

const std::string BasePauli::name[4] = {"I", "X", "Y", "Z"};

// Row is the left factor, column the right one. Each entry is the exclusive or of the two codes: X
// times Y is 1 ^ 2 = 3, Z.
const int32_t BasePauli::m_mul_type_result_table[4][4] = {
    {0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};

// Phases for the same rows and columns. Order matters: XY = iZ is entry [1][2], YX = -iZ is entry
// [2][1].
const std::complex<double> BasePauli::m_mul_coef_result_table[4][4] = {
    {1, 1, 1, 1},
    {1, 1, kI, -kI},
    {1, -kI, 1, kI},
    {1, kI, -kI, 1},
};

// The range is checked before the cast because m_type indexes the four-entry tables unchecked.
BasePauli::BasePauli(int code) {
  if (code < 0 || code > 3)
    throw std::invalid_argument("BasePauli: letter code " + std::to_string(code) + " is not 0 (I), 1 (X), 2 (Y) or 3 (Z)");
  m_type = static_cast<Type>(code);
}

// Accepts exactly one upper-case letter; "x", "XY" and an empty string throw PauliInputError. The
// argument is only read, though it is taken by non-const reference.
BasePauli::BasePauli(std::string& letter) {
  if (letter == "I") m_type = I;
  else if (letter == "X") m_type = X;
  else if (letter == "Y") m_type = Y;
  else if (letter == "Z") m_type = Z;
  else
    throw PauliInputError(
        "\nError.\n"
        "\t<Code Pos>BasePauli\n"
        "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
        "\t<Problem>Here,the char is " +
        letter + "\n");
}

// This letter is the left factor and stays unchanged. The phase is multiplied into `coef`, so a
// caller that wants the phase alone must start from 1.
BasePauli BasePauli::multiply(const BasePauli& other, std::complex<double>& coef) const {
  BasePauli out = *this;
  return out.update_by_multiply(other, coef);
}

BasePauli& BasePauli::update_by_multiply(const BasePauli& other, std::complex<double>& coef) {
  // The phase must be looked up before m_type is overwritten, since both tables are indexed by the
  // old letter.
  coef *= m_mul_coef_result_table[m_type][other.m_type];
  m_type = static_cast<Type>(m_mul_type_result_table[m_type][other.m_type]);
  return *this;
}

// ------------------------------------------------------------------ KeyType

void KeyType::insert(size_t qbit, int code) {
  m_max_idx = std::max(m_max_idx, qbit);
  // Qubit 33 with code 2 goes to word 33 >> 5 = 1 at shift 2 * (33 & 31) = 2, so the bits are 2 <<
  // 2 = 8.
  const size_t w = qbit >> 5;
  const unsigned s = static_cast<unsigned>(2 * (qbit & 31));
  // `code` must be 0 to 3: a larger value would spill into the pairs of neighbouring qubits.
  const size_t bits = static_cast<size_t>(static_cast<int64_t>(code)) << s;
  if (w < m_word_count) {
    // The old pair is cleared first, so inserting a qubit again replaces its letter rather than
    // mixing the two codes.
    m_words[w] = (m_words[w] & ~(size_t(3) << s)) | bits;
  } else {
    m_words.resize(w + 1, 0);
    m_word_count = w + 1;
    m_words[w] |= bits;
  }
}

// Lists codes as digits, "0" to "3", not letters, from qubit 0 up to the highest index inserted;
// qubits never set in between appear as "0". With m_max_idx at 0 there is still one entry.
std::vector<std::string> KeyType::to_pauli_strs() const {
  std::vector<std::string> out;
  out.reserve(m_max_idx + 1);
  for (size_t q = 0; q <= m_max_idx; ++q) out.push_back(std::to_string(code_at(q)));
  return out;
}

// Only the significant words count, so m_max_idx plays no part. Comparing the counts first keeps
// std::equal within both arrays.
bool KeyType::is_equal_with(const KeyType& other) const {
  const size_t n = significant_words();
  return n == other.significant_words() && std::equal(m_words.begin(), m_words.begin() + n, other.m_words.begin());
}

// ------------------------------------------------------------- SequenceTree

namespace {
// Fibonacci hashing: key words differ mostly in a few bit pairs, so they are spread by a
// multiply whose top bits pick one of the `slots` (a power of two, at least 2) slots.
inline size_t slot_of(size_t word, size_t slots) {
  // For 8 slots the shift is 64 - 3 = 61, leaving an index from 0 to 7. A single slot would shift
  // by 64, which is undefined, hence the minimum of 2.
  const int shift = 64 - std::countr_zero(slots);
  return static_cast<size_t>((static_cast<uint64_t>(word) * 0x9E3779B97F4A7C15ull) >> shift);
}
}  // namespace

// Copying the table copies its nodes and, through their own children, the whole subtree. A node
// without a table stays without one.
SequenceTreeChildren::SequenceTreeChildren(const SequenceTreeChildren& other)
    : m_table(other.m_table ? std::make_unique<Table>(*other.m_table) : nullptr) {}

// The copy is finished before the old table is released, so assigning from a descendant still
// reads live data.
SequenceTreeChildren& SequenceTreeChildren::operator=(const SequenceTreeChildren& other) {
  if (this != &other) m_table = other.m_table ? std::make_unique<Table>(*other.m_table) : nullptr;
  return *this;
}

// The table is made on first use, so a leaf carries only a null pointer.
SequenceTreeChildren::Table& SequenceTreeChildren::table() {
  if (!m_table) m_table = std::make_unique<Table>();
  return *m_table;
}

// Linear probing: returns the slot holding `word`, or the empty slot where it belongs. It needs an
// existing table, a power-of-two slot count for the mask, and at least one empty slot, or a search
// for an absent word would never end. Position 0 marks an empty slot, which leaves word 0 usable
// as a key.
size_t SequenceTreeChildren::probe(size_t word) const {
  const std::vector<Slot>& slots = m_table->slots;
  const size_t mask = slots.size() - 1;
  size_t i = slot_of(word, slots.size());
  while (slots[i].position != 0 && slots[i].word != word) i = (i + 1) & mask;
  return i;
}

// Only a hint to load the slot where a probe for `word` would start; it changes no result.
void SequenceTreeChildren::prefetch(size_t word) const {
  if (m_table && !m_table->slots.empty()) __builtin_prefetch(&m_table->slots[slot_of(word, m_table->slots.size())]);
}

SequenceTreeNode* SequenceTreeChildren::find(size_t word) {
  return const_cast<SequenceTreeNode*>(static_cast<const SequenceTreeChildren*>(this)->find(word));
}

const SequenceTreeNode* SequenceTreeChildren::find(size_t word) const {
  // Without nodes there may be no slots either, and probe cannot work on an empty slot array.
  if (!m_table || m_table->nodes.empty()) return nullptr;
  const Slot& s = m_table->slots[probe(word)];
  // Positions are stored one higher than the index. The pointer lasts only until an insertion here
  // makes the node vector grow.
  return s.position ? &m_table->nodes[s.position - 1] : nullptr;
}

// words[i] belongs to nodes[i], so the slots can be rebuilt from the words alone and no node
// moves. `capacity` must be a power of two above the number of words.
void SequenceTreeChildren::rehash(size_t capacity) {
  Table& t = table();
  t.slots.assign(capacity, Slot{});
  for (size_t i = 0; i < t.words.size(); ++i) t.slots[probe(t.words[i])] = Slot{t.words[i], i + 1};
}

// `count` is the total number of children wanted, not the number to add. Slots stay at most half
// full: 5 children need at least 10, so 8 doubles to 16.
void SequenceTreeChildren::reserve(size_t count) {
  Table& t = table();
  size_t capacity = 8;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > t.slots.size()) rehash(capacity);
  t.nodes.reserve(count);
  t.words.reserve(count);
}

SequenceTreeNode& SequenceTreeChildren::get_or_create(size_t word) {
  Table& t = table();
  // Growing comes before the probe because it would invalidate the slot found. With 8 slots and 4
  // children, 2 * 5 > 8 doubles the table, even if the word turns out to exist.
  if (2 * (t.nodes.size() + 1) > t.slots.size()) rehash(t.slots.empty() ? 8 : 2 * t.slots.size());
  Slot& s = t.slots[probe(word)];
  if (s.position == 0) {
    // This may move all sibling nodes, so references to them from earlier calls end here. `s`
    // points into the slots and stays valid.
    t.nodes.emplace_back();
    t.words.push_back(word);
    s = Slot{word, t.nodes.size()};
  }
  return t.nodes[s.position - 1];
}

// Bulk insert of one-word sequences. The words must differ from each other and from those already
// present: nothing is looked up, so a repeated word would get a second node. Word 0 stands for the
// empty sequence, whose data belongs on `self`.
template <class IdOf>
void SequenceTreeChildren::add_distinct(const std::vector<size_t>& words, IdOf&& id_of, SequenceTreeNode& self) {
  // Reserving for the full total means the table never grows during the loops below.
  reserve(size() + words.size());
  Table& t = table();
  const size_t first = t.nodes.size();
  for (size_t i = 0; i < words.size(); ++i) {
    SequenceTreeNode* node = &self;
    if (words[i] != 0) {
      node = &t.nodes.emplace_back();
      t.words.push_back(words[i]);
    }
    node->m_has_data = true;
    node->m_data = id_of(i);
  }
  // The slots are scattered over the table: they are written in the order of the part of
  // the table each word starts its probe in (a counting sort on the top bits, few enough
  // parts for their write positions to stay in cache), so the table is written nearly
  // front to back rather than at random.
  const size_t added = t.nodes.size() - first, capacity = t.slots.size();
  // With 65536 slots this takes 11 of 16 bits, so the shift is 5 and each of 2048 parts covers 32
  // slots. With 8 slots each slot is its own part.
  const unsigned bucket_bits = std::min<unsigned>(11, static_cast<unsigned>(std::countr_zero(capacity)));
  const unsigned shift = static_cast<unsigned>(std::countr_zero(capacity)) - bucket_bits;
  std::vector<size_t> start((size_t(1) << bucket_bits) + 1, 0);
  // Counts are stored one entry ahead, so the running sum below turns them into start positions:
  // counts 2, 0, 3 become 0, 2, 2, 5.
  for (size_t k = 0; k < added; ++k) ++start[(slot_of(t.words[first + k], capacity) >> shift) + 1];
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::vector<Slot> sorted(added);
  for (size_t k = 0; k < added; ++k) {
    const size_t word = t.words[first + k];
    sorted[start[slot_of(word, capacity) >> shift]++] = Slot{word, first + k + 1};
  }
  // Sorting used only the starting slot; probe still resolves collisions among the new words and
  // with older entries.
  for (const Slot& slot : sorted) t.slots[probe(slot.word)] = slot;
}

// Ids follow the position in `words`, so a word 0 uses up an id as well.
void SequenceTree::insert_distinct_words(const std::vector<size_t>& words, size_t first_id) {
  if (!m_root) m_root = std::make_unique<SequenceTreeNode>();
  m_root->m_children.add_distinct(words, [&](size_t i) { return first_id + i; }, *m_root);
}

// `ids` must be at least as long as `words`; it is indexed without a check.
void SequenceTree::insert_distinct_words(const std::vector<size_t>& words, const std::vector<size_t>& ids) {
  if (!m_root) m_root = std::make_unique<SequenceTreeNode>();
  m_root->m_children.add_distinct(words, [&](size_t i) { return ids[i]; }, *m_root);
}

// A pending m_data_slot is not taken over, since it points into the other tree's nodes.
SequenceTree::SequenceTree(const SequenceTree& other)
    : m_root(other.m_root ? std::make_unique<SequenceTreeNode>(*other.m_root) : std::make_unique<SequenceTreeNode>()),
      m_result(other.m_result) {}

SequenceTree& SequenceTree::operator=(const SequenceTree& other) {
  if (this != &other) {
    m_root = other.m_root ? std::make_unique<SequenceTreeNode>(*other.m_root) : std::make_unique<SequenceTreeNode>();
    m_result = other.m_result;
    // The node it pointed to went away with the old root.
    m_data_slot = nullptr;
  }
  return *this;
}

// Creates the missing nodes of the path and returns its last node.
SequenceTreeNode* SequenceTree::path_to(SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth) {
  // Each step can move only nodes below the current one, so the pointer being followed stays
  // valid.
  for (size_t d = depth; d < len; ++d) node = &node->m_children.get_or_create(seq[d]);
  return node;
}

// A path that exists only as the prefix of a longer key has no data and counts as missing. On a
// miss m_result keeps its earlier value.
bool SequenceTree::find_from(const SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth) {
  for (size_t d = depth; d < len; ++d) {
    node = node->m_children.find(seq[d]);
    if (!node) return false;
  }
  if (!node->m_has_data) return false;
  m_result = node->m_data;
  return true;
}

bool SequenceTree::find_or_insert_from(SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth) {
  node = path_to(node, seq, len, depth);
  if (node->m_has_data) {
    m_result = node->m_data;
    return true;
  }
  // The key counts as present from here on, before its id is known; a lookup ahead of set_data
  // would report a value not yet assigned.
  node->m_has_data = true;
  m_data_slot = &node->m_data;
  return false;
}

// Nodes are kept and only marked as empty, so longer keys running through them survive and a later
// insert reuses them.
void SequenceTree::erase_from(SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth) {
  for (size_t d = depth; d < len; ++d) {
    node = node->m_children.find(seq[d]);
    if (!node) return;
  }
  node->m_data = ~size_t(0);
  node->m_has_data = false;
}

bool SequenceTree::findSequence(const std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq,
                                size_t depth) {
  return node && find_from(node.get(), seq.data(), seq.size(), depth);
}

// Data already stored under the same sequence is overwritten.
void SequenceTree::insertSequence(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq,
                                  size_t depth, size_t data) {
  if (!node) node = std::make_unique<SequenceTreeNode>();
  SequenceTreeNode* last = path_to(node.get(), seq.data(), seq.size(), depth);
  last->m_has_data = true;
  last->m_data = data;
}

bool SequenceTree::find_or_insert_without_data(std::unique_ptr<SequenceTreeNode>& node,
                                               const std::vector<size_t>& seq, size_t depth) {
  if (!node) node = std::make_unique<SequenceTreeNode>();
  return find_or_insert_from(node.get(), seq.data(), seq.size(), depth);
}

void SequenceTree::delete_without_free_node(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq,
                                            size_t depth) {
  if (node) erase_from(node.get(), seq.data(), seq.size(), depth);
}

void SequenceTree::insert(const std::vector<size_t>& seq, size_t data) { insertSequence(m_root, seq, 0, data); }

bool SequenceTree::find(const std::vector<size_t>& seq) { return find(seq.data(), seq.size()); }

// Finding, inserting and deleting by key all pass significant_words as the length; they must agree
// on it to reach the same node.
bool SequenceTree::find(const KeyType& key) { return find(key.words().data(), key.significant_words()); }

bool SequenceTree::find_or_insert_without_data(const std::vector<size_t>& seq) {
  return find_or_insert(seq.data(), seq.size());
}

bool SequenceTree::find_or_insert_hash_key_without_val(const KeyType& key) {
  return find_or_insert(key.words().data(), key.significant_words());
}

// Unlike find_or_insert_from, this claims a key that already has data too, and set_data then
// replaces the old id.
void SequenceTree::insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq,
                                       size_t depth) {
  if (!node) node = std::make_unique<SequenceTreeNode>();
  SequenceTreeNode* last = path_to(node.get(), seq.data(), seq.size(), depth);
  last->m_has_data = true;
  m_data_slot = &last->m_data;
}

// Each claim can be filled once: the slot is cleared afterwards, and a second call throws.
void SequenceTree::set_data(size_t data) {
  if (!m_data_slot) throw std::logic_error("SequenceTree::set_data: no key has been claimed by an insert without data");
  *m_data_slot = data;
  m_data_slot = nullptr;
}

void SequenceTree::delete_without_free_node(const std::vector<size_t>& seq) { erase(seq.data(), seq.size()); }

void SequenceTree::delete_hash_key_without_free_node(const KeyType& key) {
  erase(key.words().data(), key.significant_words());
}

// Compares stored ids, not the words: two different sequences with the same id are equal, and a
// sequence without data equals nothing, not even itself.
bool SequenceTree::isEqual(const std::vector<size_t>& a, const std::vector<size_t>& b) {
  if (!find(a)) return false;
  // Saved because the second find overwrites m_result.
  const size_t id_a = m_result;
  return find(b) && m_result == id_a;
}

std::string SequenceTree::sequenceToString(const std::vector<size_t>& seq) const {
  std::string out;
  for (size_t w : seq) out += std::to_string(w) + ",";
  if (!out.empty()) out.pop_back();
  return out;
}

void SequenceTree::printTree() const {
  std::vector<size_t> path;
  if (m_root) printTree(m_root.get(), path, 0);
}

// `path` is shared by the whole recursion; each push is undone after the child returns, so it
// holds the words leading to `node`.
void SequenceTree::printTree(const SequenceTreeNode* node, std::vector<size_t>& path, size_t depth) const {
  if (node->m_has_data) {
    std::cout << "seq(key):" << sequenceToString(path) << std::endl;
    std::cout << "data(val):" << node->m_data << "\n";
  }
  node->m_children.for_each([&](size_t word, const SequenceTreeNode& child) {
    path.push_back(word);
    printTree(&child, path, depth + 1);
    path.pop_back();
  });
}

// ------------------------------------------------------------ PauliWithQbit

QGate PauliWithQbit::to_qgate() const {
  switch (m_pauli.code()) {
    case BasePauli::I: return I(m_qbit);
    case BasePauli::X: return X(m_qbit);
    case BasePauli::Y: return Y(m_qbit);
    case BasePauli::Z: return Z(m_qbit);
    default: throw std::runtime_error("Error in PauliTerm::to_qgate");
  }
}

}  // namespace HamiltonianPauli
}  // namespace Tarvex3
