/*
 * Turns the library's objects into byte strings and back. to_bytes writes a short header and then
 * a body; from_bytes checks that header in the same order, rebuilds the value and refuses leftover
 * bytes. ByteWriter and ByteReader handle the basic fields, while Archive pairs a write with a
 * read for the object kinds, and the two must take their fields in the same order and width. The
 * readers bound counts by the bytes left, limit nesting and check the rebuilt object, reporting
 * malformed input as ArchiveError. Variational objects also pass through a numbering table, so
 * that shared parts stay shared.
 */
#include "Core/Utilities/Archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <typeinfo>

#include "Core/Core.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/Transpiler/ChipBackend.h"
#include "Core/Utilities/Tools/Utils.h"
#include "Core/Utilities/Validation.h"
#include "hamiltonian/Hamiltonian.h"
#include "hamiltonian/PauliOperator.h"
#include "information/DensityMatrix.h"
#include "information/QuantumChannel.h"
#include "information/StateVector.h"
#include "information/Unitary.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TwoQubitDecomposition.h"
#include "variational/LorvaneResult.h"
#include "variational/LorvaneResultOld.h"
#include "variational/ParamExpression.h"
#include "variational/VariationalQuantumCircuit.h"
#include "variational/VariationalQuantumGate.h"

namespace Tarvex3 {

using namespace QuantumInformation;
using HamiltonianPauli::KeyType;
using HamiltonianPauli::PauliTerm;
using LorvaneResult::ResGradients;
using LorvaneResult::ResGradientsAndExpectation;
using LorvaneResult::ResN;
using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamExpressionInterface;
using VQCParamSystem::ParamPlaceholder;

// ------------------------------------------------------------------ fields

void ByteWriter::u64(uint64_t v) {
  // The lowest byte goes first whatever the host's own byte order, so 258 becomes the bytes 2, 1
  // and six zeros. ByteReader::u64 puts them back with the same shifts.
  for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
}

// The bit pattern is stored, not a decimal form, so negative zero, infinities and NaNs come back
// unchanged. Where a reader needs finite numbers, it has to check for them itself.
void ByteWriter::f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

// The length comes first and no terminator follows, so a string may hold zero bytes. "abc" takes 8
// + 3 = 11 bytes and an empty string 8.
void ByteWriter::text(const std::string& s) {
  u64(s.size());
  m_out.append(s);
}

// An empty list still takes the 8 bytes of its count. Readers of nested lists rely on that when
// they call count(8) for the outer list.
void ByteWriter::sizes(const std::vector<size_t>& v) {
  u64(v.size());
  for (size_t x : v) u64(x);
}

void ByteWriter::doubles(const std::vector<double>& v) {
  u64(v.size());
  for (double x : v) f64(x);
}

// The reader's count(16) takes an entry as 16 bytes, so c128 must keep writing that many.
void ByteWriter::complexes(const std::vector<std::complex<double>>& v) {
  u64(v.size());
  for (const auto& x : v) c128(x);
}

// Both dimensions come first, then the entries column by column: a 2 x 2 matrix goes out as (0,0),
// (1,0), (0,1), (1,1). ByteReader::matrix runs the same two loops, and swapping them on one side
// would transpose square matrices without an error. An empty 0 x 0 matrix takes just its 16 bytes
// of dimensions.
void ByteWriter::matrix(const Eigen::MatrixXcd& m) {
  u64(static_cast<uint64_t>(m.rows()));
  u64(static_cast<uint64_t>(m.cols()));
  for (Eigen::Index c = 0; c < m.cols(); ++c)
    for (Eigen::Index r = 0; r < m.rows(); ++r) c128(m(r, c));
}

// Compares n with the bytes left instead of testing m_pos + n, which could wrap round for a huge
// n. The subtraction cannot wrap because m_pos never passes the end of the input: it moves only
// after a check.
void ByteReader::need(size_t n) const {
  if (m_in.size() - m_pos < n) throw ArchiveError("the bytes end early");
}

uint8_t ByteReader::u8() {
  need(1);
  return static_cast<uint8_t>(m_in[m_pos++]);
}

// Bytes other than 0 and 1 are refused, so a reader that has lost its place is likely to stop here
// instead of taking a stray byte as true.
bool ByteReader::flag() {
  const uint8_t v = u8();
  if (v > 1) throw ArchiveError(fmt::format("a flag holds {}", v));
  return v == 1;
}

uint64_t ByteReader::u64() {
  need(8);
  uint64_t v = 0;
  // The cast to uint8_t comes before widening, since a char may be signed: a stored byte 0xff
  // would otherwise widen to all ones and overwrite the higher bytes of v.
  for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<uint8_t>(m_in[m_pos + i])} << (8 * i);
  m_pos += 8;
  return v;
}

double ByteReader::f64() { return std::bit_cast<double>(u64()); }

// Reads a count and refuses it before the caller sizes a container by it. bytes_each is the least
// an entry can take in the stored form, so with 40 bytes left and 8 per entry at most 5 entries
// pass. Dividing the bytes left avoids the overflow that n * bytes_each could have, and the max
// with 1 keeps the divisor from being zero.
size_t ByteReader::count(size_t bytes_each) {
  const uint64_t n = u64();
  if (n > (m_in.size() - m_pos) / std::max<size_t>(bytes_each, 1))
    throw ArchiveError(fmt::format("a count of {} entries exceeds the bytes left", n));
  return static_cast<size_t>(n);
}

// Both ends of the range are allowed. Callers pass the limits of an enum or of int, so that the
// narrowing cast they make afterwards cannot change the value.
int64_t ByteReader::ranged(int64_t lo, int64_t hi, const char* what) {
  const int64_t v = i64();
  if (v < lo || v > hi) throw ArchiveError(fmt::format("{} {} is outside [{}, {}]", what, v, lo, hi));
  return v;
}

std::string ByteReader::text() {
  // count(1) has already shown that n bytes remain, so substr returns exactly n and m_pos stays
  // within the input.
  const size_t n = count(1);
  std::string s(m_in.substr(m_pos, n));
  m_pos += n;
  return s;
}

std::vector<size_t> ByteReader::sizes() {
  // The parentheses make a list of that many entries, which the loop then fills; braces would make
  // a list holding the count as its one entry.
  std::vector<size_t> v(count(8));
  for (auto& x : v) x = u64();
  return v;
}

std::vector<double> ByteReader::doubles() {
  std::vector<double> v(count(8));
  for (auto& x : v) x = f64();
  return v;
}

std::vector<std::complex<double>> ByteReader::complexes() {
  std::vector<std::complex<double>> v(count(16));
  for (auto& x : v) x = c128();
  return v;
}

Eigen::MatrixXcd ByteReader::matrix() {
  const uint64_t rows = u64();
  const uint64_t cols = u64();
  // The number of whole 16-byte entries still in the input. Dividing it by rows tests the product
  // without computing it: with 64 bytes left it is 4, so 2 x 2 passes, while 2 x 3 fails because 3
  // > 4 / 2.
  const size_t left = (m_in.size() - m_pos) / 16;
  if ((rows != 0 && cols > left / rows) || rows > uint64_t(std::numeric_limits<Eigen::Index>::max()))
    throw ArchiveError(fmt::format("a {} x {} matrix exceeds the bytes left", rows, cols));
  Eigen::MatrixXcd m(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  for (Eigen::Index c = 0; c < m.cols(); ++c)
    for (Eigen::Index r = 0; r < m.rows(); ++r) m(r, c) = c128();
  return m;
}

// Called through Level by the readers that can call themselves, so the depth of recursion is
// bounded by kMaxDepth and not by the length of the input.
void ByteReader::enter() {
  if (++m_depth > kMaxDepth) throw ArchiveError(fmt::format("nesting deeper than {} levels", kMaxDepth));
}

// Called once the whole value is built. Leftover bytes mean that writer and reader disagree or
// that the input was extended, so they are an error and are not ignored.
void ByteReader::finish() const {
  if (m_pos != m_in.size()) throw ArchiveError(fmt::format("{} bytes follow the object", m_in.size() - m_pos));
}

namespace {

// These four characters and the format byte open every byte string that to_bytes makes. from_bytes
// accepts an equal format number and no other, so bytes laid out under another number are refused
// before the body is read.
constexpr std::string_view kMagic = "TVX3";
constexpr uint8_t kFormat = 1;

// Scoped nesting level of a reader.
struct Level {
  // If enter throws, this constructor has not finished, so the destructor does not run and the
  // depth stays raised. That does no harm, because the ArchiveError ends the whole read.
  explicit Level(ByteReader& r) : reader(r) { reader.enter(); }
  ~Level() { reader.leave(); }
  ByteReader& reader;
};

// IDLE is the highest kind accepted, so a kind numbered after it would be refused here until the
// bound moves. Checking the range before the cast keeps undeclared numbers out of the enum.
GateType read_gate_type(ByteReader& r) {
  const auto v = static_cast<int>(r.ranged(0, static_cast<int>(GateType::IDLE), "gate kind"));
  if (v == 14 || v == 47) throw ArchiveError(fmt::format("gate kind {} is never built", v));
  return static_cast<GateType>(v);
}

// Builds the value through the checked calls; a refusal means the bytes are not an object.
template <class F>
auto checked(const char* what, F&& build) {
  // The narrower handlers stand before the one for std::exception, which would otherwise take
  // bad_alloc too. An ArchiveError passes on unchanged, so nested calls do not pile up prefixes,
  // and running out of memory is not reported as malformed bytes. Any other exception becomes an
  // ArchiveError: a refused gate reads "gate: an ORACLE gate takes no parameters".
  try {
    return build();
  } catch (const ArchiveError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw ArchiveError(fmt::format("{}: {}", what, e.what()));
  }
}

}  // namespace

// ------------------------------------------------------------------ the types

namespace {

// Variational objects share their Parameter and, within an expression, subexpressions:
// each is written once and referred to by its number afterwards, so that what was one
// object comes back as one object.
// Objects are numbered, per kind, as the reader finishes building them: after their parts.
struct SharedWriter {
  ByteWriter& w;
  // Keyed by address, so a writer is good for one object graph that stays alive while it is
  // written. Parameters and expression nodes are numbered apart, each from 0.
  std::map<const void*, size_t> parameters, nodes;
  // True (after writing its number) when `p` was written before.
  bool refer(const std::map<const void*, size_t>& seen, const void* p) {
    // The flag is written either way and the number only for an object seen before. On false the
    // caller must write the object in full and register it with number.
    const auto it = seen.find(p);
    w.flag(it != seen.end());
    if (it != seen.end()) w.u64(it->second);
    return it != seen.end();
  }
  // The size is taken before the entry goes in, so the first object gets 0 and the next 1. These
  // are the positions the reader's push_back gives the same objects.
  static void number(std::map<const void*, size_t>& seen, const void* p) { seen.emplace(p, seen.size()); }
};

// The reading side of SharedWriter: an object's number is its position in one of these tables.
// Objects must therefore be pushed in the order the writer numbered them, or later references
// would reach the wrong object.
struct SharedReader {
  ByteReader& r;
  std::vector<std::shared_ptr<Parameter>> parameters;
  std::vector<std::shared_ptr<ParamExpressionInterface>> nodes;
  template <class T>
  static std::shared_ptr<T> at(const std::vector<std::shared_ptr<T>>& table, uint64_t i) {
    // An object enters its table once it is finished, so a reference can reach earlier objects but
    // not the one being built. A node therefore cannot contain itself, and the expressions read
    // back have no cycles.
    if (i >= table.size()) throw ArchiveError(fmt::format("a reference to object {} of {}", i, table.size()));
    return table[i];
  }
};

}  // namespace

// The write functions are overloads, which lets std::visit pick one by the type a variant holds;
// the read functions carry the type in their names, since C++ cannot overload on the return type
// alone. A field added to a write must be added at the same place in its read.
struct Archive {
  // Gates: the checked constructors rebuild every kind the factories make; the kinds that
  // only basis translation and variational gates write (the controlled kinds 40 to 54,
  // the placeholder) take their fields after the qubit checks.
  static void write(ByteWriter& w, const QGate& g) {
    // The kind goes first because the reader decides from it how the gate is rebuilt. The matrix
    // is written for every gate, and the reader accepts a non-empty one for an ORACLE gate only.
    w.i64(static_cast<int>(g.gate_type()));
    w.text(g.m_name);
    w.sizes(g.m_targets);
    w.sizes(g.m_controls);
    w.sizes(g.m_reserved);
    w.doubles(g.params_ref());
    w.flag(g.is_dagger());
    w.matrix(g.oracle_matrix());
  }
  static QGate read_gate(ByteReader& r) {
    const GateType type = read_gate_type(r);
    std::string name = r.text();
    // The declarators of one declaration are initialised from left to right, so the three lists
    // are read in the order they were written. As arguments of a single call they could be read in
    // any order.
    std::vector<size_t> targets = r.sizes(), controls = r.sizes(), reserved = r.sizes();
    std::vector<double> params = r.doubles();
    const bool dagger = r.flag();
    Eigen::MatrixXcd matrix = r.matrix();
    // All fields have been taken from the reader by now, so what follows only builds and checks.
    // Whatever the gate's own calls refuse comes out as an ArchiveError that starts with "gate".
    return checked("gate", [&] {
      for (double p : params)
        if (!std::isfinite(p)) throw std::invalid_argument("a gate parameter is not finite");
      QGate g = [&] {
        if (type == GateType::ORACLE) {
          if (!params.empty()) throw std::invalid_argument("an ORACLE gate takes no parameters");
          // The gate is built over its targets first and takes its controls in a second step,
          // which is skipped when there are none.
          QGate oracle(matrix, targets);
          if (!controls.empty()) oracle.control_in_place(controls);
          return oracle;
        }
        if (matrix.size() != 0) throw std::invalid_argument("only an ORACLE gate holds a matrix");
        if (gate_type_to_name.count(type)) return QGate(type, targets, controls, params);
        require_distinct_qubits(targets, "gate targets");
        require_valid_controls(targets, controls);
        // These kinds have no entry in gate_type_to_name, so the gate is made as GATE_UNDEFINED
        // without parameters and is given its kind and parameters afterwards. The two checks above
        // must come first, because they cover the qubits for this path.
        QGate raw(GateType::GATE_UNDEFINED, targets, controls, {});
        raw.set_gate_type(type);
        raw.set_parameters(params);
        return raw;
      }();
      // For a kind in the name table the constructor has already set a name, and the stored one
      // must equal it. For the other kinds the stored name is taken over as it stands.
      if (gate_type_to_name.count(type) && name != g.m_name)
        throw std::invalid_argument("gate " + g.m_name + " is named " + name);
      g.m_name = std::move(name);
      g.m_reserved = std::move(reserved);
      g.set_dagger(dagger);
      return g;
    });
  }

  static void write(ByteWriter& w, const QMeasure& m) {
    w.u64(m.get_qubit());
    w.u64(m.get_cbit().index);
    // The read-out table goes out as a row count and then the rows, each with its own length, so
    // rows of unequal length are still read back as written and are left to set_read_out_error to
    // judge.
    const auto& probs = m.get_read_out_probs();
    w.u64(probs.size());
    for (const auto& row : probs) w.doubles(row);
  }
  static QMeasure read_measure(ByteReader& r) {
    const size_t qubit = r.u64(), cbit = r.u64();
    // Even an empty row takes 8 bytes for its own count, hence count(8).
    std::vector<std::vector<double>> probs(r.count(8));
    for (auto& row : probs) row = r.doubles();
    return checked("measurement", [&] {
      QMeasure m{Qubit(qubit), CBit(cbit)};
      m.set_read_out_error(probs);
      return m;
    });
  }

  // The qubits come first, then each matrix as a flat list of complex entries without dimensions.
  // Whether a list has a fitting length is left to the Karus constructor when the node is read.
  static void write(ByteWriter& w, const Karus& k) {
    w.sizes(k.qubits());
    w.u64(k.karus_matrices().size());
    for (const auto& m : k.karus_matrices()) w.complexes(m);
  }
  static Karus read_karus(ByteReader& r) {
    std::vector<size_t> qubits = r.sizes();
    std::vector<std::vector<std::complex<double>>> ms(r.count(8));
    for (auto& m : ms) m = r.complexes();
    return checked("Kraus node", [&] { return Karus(qubits, ms); });
  }

  static void write(ByteWriter& w, const QuantumRegister& reg) {
    w.text(reg.name);
    w.sizes(reg.preset);
    w.u64(reg.preset_size);
  }
  // The preset: distinct qubits, the size one past the largest (as presets and their
  // renumberings leave it).
  static QuantumRegister read_register(ByteReader& r) {
    std::string name = r.text();
    std::vector<size_t> preset = r.sizes();
    const size_t size = r.u64();
    return checked("preset qubits", [&] {
      // The limit on the number of qubits is tested before the distinctness check walks the list.
      if (preset.size() > kMaxPresetQubits) throw std::invalid_argument("more preset qubits than a preset takes");
      require_distinct_qubits(preset, "preset qubits");
      // The size follows from the list: a preset of qubits 0 and 3 needs size 4 and an empty
      // preset needs 0. A stored size that says otherwise is refused, so the two fields cannot
      // disagree.
      const size_t want = preset.empty() ? 0 : *std::max_element(preset.begin(), preset.end()) + 1;
      if (size != want) throw std::invalid_argument(fmt::format("preset size {} over qubits up to {}", size, want));
      // An empty name is replaced by "register" for this constructor call alone; the next line
      // puts the stored name back, empty or not. The preset fields are then assigned directly, and
      // invalidate comes last so that it acts on the final values.
      QuantumRegister reg(0, name.empty() ? std::string("register") : name, {});
      reg.name = std::move(name);
      reg.preset = std::move(preset);
      reg.preset_size = size;
      reg.invalidate(false);
      return reg;
    });
  }

  static void write(ByteWriter& w, const QCircuit& c) {
    w.text(c.m_name);
    write(w, c.m_qubit_cache);
    w.u64(c.m_operations.size());
    for (const auto& op : c.m_operations) {
      // The tag is the position of the alternative in the variant, and the reader's switch uses
      // the same numbers. Reordering the alternatives would change the stored format without any
      // compile error.
      w.u8(static_cast<uint8_t>(op.index()));
      // The generic lambda resolves to the overload for the type held, so a nested circuit comes
      // back into this function and is written whole in place.
      std::visit([&](const auto& x) { write(w, x); }, op);
    }
    w.u64(c.m_dagger_marks.size());
    for (const auto& m : c.m_dagger_marks) {
      w.u64(m.count);
      w.flag(m.daggered);
    }
    w.u64(c.m_control_marks.size());
    for (const auto& m : c.m_control_marks) {
      w.u64(m.count);
      w.sizes(m.controls);
    }
    w.u64(c.m_daggered_count);
  }
  static QCircuit read_circuit(ByteReader& r) {
    // Nested circuits are read by recursion, so each one counts as a level. The level is given
    // back when the function returns.
    Level level(r);
    QCircuit c;
    c.m_name = r.text();
    c.m_qubit_cache = read_register(r);
    // Each operation takes at least its tag byte, so n cannot exceed the bytes left and the
    // reserve below is bounded by the input.
    const size_t n = r.count(1);
    c.m_operations.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      switch (r.u8()) {
        case 0:
          c.m_operations.emplace_back(read_gate(r));
          break;
        case 1:
          c.m_operations.emplace_back(read_circuit(r));
          break;
        default:
          throw ArchiveError("a circuit operation of unknown kind");
      }
    }
    // A dagger mark takes at least 9 bytes: 8 for its count and 1 for its flag.
    c.m_dagger_marks.resize(r.count(9));
    size_t daggered = 0;
    for (auto& m : c.m_dagger_marks) {
      m.count = r.u64();
      m.daggered = r.flag();
      // The dagger marks share out the operations one after another, so their counts are summed.
      // daggered never exceeds n, so the subtraction cannot wrap. With n = 5, counts 3 and 2 pass,
      // while 3 and 3 fail because 3 > 5 - 3.
      if (m.count > n - daggered) throw ArchiveError("dagger marks cover more operations than the circuit holds");
      daggered += m.count;
    }
    // At least 16 bytes per control mark: its count and the length of its list. Unlike the dagger
    // marks, these counts are each held against n and not summed, so several marks may cover the
    // same operations.
    c.m_control_marks.resize(r.count(16));
    for (auto& m : c.m_control_marks) {
      m.count = r.u64();
      m.controls = r.sizes();
      if (m.count > n) throw ArchiveError("a control mark covers more operations than the circuit holds");
    }
    c.m_daggered_count = r.u64();
    // The running total is stored as well and must equal the sum just made.
    if (c.m_daggered_count != daggered) throw ArchiveError("the dagger marks do not add up to their count");
    // The marks' controls must still be controls: checked as flattening applies them.
    checked("circuit", [&] {
      // The flattened gates go into a local list and are thrown away; the call is made for the
      // checks it runs on the way. A nested circuit has passed this already in its own read, and
      // is flattened again here under the outer marks.
      std::vector<QGate> gates;
      c.append_gate_operations(false, gates, true);
      return 0;
    });
    // The operations were put straight into m_operations, past the circuit's own calls for adding
    // them, so the circuit is told of the change once everything is in place.
    c.operations_changed();
    return c;
  }

  static void write(ByteWriter& w, const CBitConditionExpression& e) {
    w.flag(e.is_else);
    w.sizes(e.cbits);
  }
  static CBitConditionExpression read_condition(ByteReader& r) {
    const bool is_else = r.flag();
    std::vector<size_t> bits = r.sizes();
    // An else condition is the one the default constructor makes and has no bits. Bits stored with
    // it are refused rather than dropped, so damaged input does not turn quietly into another
    // condition.
    if (is_else) {
      if (!bits.empty()) throw ArchiveError("a QELSE condition holds bits");
      return CBitConditionExpression();
    }
    return CBitConditionExpression(bits);
  }

  static void write(ByteWriter& w, const QProg& p) {
    w.text(p.m_name);
    write(w, p.m_qubit_cache);
    w.u64(p.m_total_time);
    w.i64(p.m_kind);
    w.flag(p.m_has_control_flow);
    w.u64(p.m_operations.size());
    for (const auto& op : p.m_operations) {
      w.u8(static_cast<uint8_t>(op.index()));
      std::visit([&](const auto& x) { write(w, x); }, op);
    }
    // An optional part is written as a flag and then, if present, its content. The reader must
    // test the flag even for kinds that cannot have the part, because the byte is there in either
    // case.
    w.flag(p.m_branches.has_value());
    if (p.m_branches) {
      // Only the presence of the condition index is stored. Its content follows from the
      // conditions, so the reader rebuilds it.
      w.flag(p.m_branches->condition_index.has_value());
      w.u64(p.m_branches->conditions.size());
      for (const auto& e : p.m_branches->conditions) write(w, e);
    }
    w.flag(p.m_loop_condition.has_value());
    if (p.m_loop_condition) write(w, *p.m_loop_condition);
  }
  // The shapes the program builders make: a plain program of any nodes but a Measure
  // gate; a branch program of one body program per distinct condition; a loop program of
  // one body program.
  static QProg read_prog(ByteReader& r) {
    Level level(r);
    QProg p(QProg::NoReserve{});
    p.m_name = r.text();
    p.m_qubit_cache = read_register(r);
    p.m_total_time = r.u64();
    // The range ends at kPlain and 2 is refused separately; the shape that goes with each
    // remaining kind is checked further down, once the bodies and conditions are known.
    p.m_kind = static_cast<int>(r.ranged(0, QProg::kPlain, "program kind"));
    if (p.m_kind == 2) throw ArchiveError("program kind 2 is never built");
    const bool control_flow = r.flag();
    const size_t n = r.count(1);
    p.m_operations.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      switch (r.u8()) {
        case 0: {
          QGate g = read_gate(r);
          // Measurements in a program are nodes of their own, read under tag 3. A gate of kind
          // MEASURE is refused here, and the circuit case below makes the same demand of the gates
          // in a circuit.
          if (g.gate_type() == GateType::MEASURE) checked("program", [&] { QProg::refuse_measure_gate(g); return 0; });
          p.m_operations.emplace_back(std::move(g));
          break;
        }
        case 1: {
          QCircuit c = read_circuit(r);
          checked("program", [&] { QProg::refuse_measure_gates(c, "QProg"); return 0; });
          p.m_operations.emplace_back(std::move(c));
          break;
        }
        case 2:
          p.m_operations.emplace_back(read_karus(r));
          break;
        case 3:
          p.m_operations.emplace_back(read_measure(r));
          break;
        case 4:
          p.m_operations.emplace_back(read_prog(r));
          break;
        default:
          throw ArchiveError("a program operation of unknown kind");
      }
      // Called for every operation as it arrives, so the control-flow mark is worked out from the
      // content and does not rest on the stored flag alone.
      p.note_control_flow(p.m_operations.back());
    }
    if (r.flag()) {
      BranchRecord record;
      const bool open = r.flag();
      // A condition takes at least 9 bytes: its else flag and the length of its bit list.
      record.conditions.resize(r.count(9));
      ConditionIndex index;
      for (size_t i = 0; i < record.conditions.size(); ++i) {
        CBitConditionExpression e = read_condition(r);
        // The index holds just the conditions added so far, so each new one is compared with those
        // before it. The slots after i still hold default conditions, which the index has not been
        // given. The condition must be stored at i before add, which is passed the list and the
        // place.
        if (index.repeats(record.conditions, e)) throw ArchiveError("a branch program repeats a condition");
        record.conditions[i] = std::move(e);
        index.add(record.conditions, i);
      }
      // The index is built in every case to find repeats, but it is kept only if the written
      // program still had one.
      if (open) record.condition_index = std::move(index);
      p.m_branches = std::move(record);
    }
    if (r.flag()) p.m_loop_condition = read_condition(r);
    // Alternative 4 is a nested program. For a program without operations this is true, so the
    // tests below also look at the number of operations.
    const bool all_bodies =
        std::all_of(p.m_operations.begin(), p.m_operations.end(), [](const auto& op) { return op.index() == 4; });
    // Body i belongs to condition i, so the two lists must be equally long: an if with one else
    // has two conditions and two bodies. A loop condition may not appear beside them.
    if (p.m_kind == QProg::kBranch &&
        (!p.m_branches || p.m_loop_condition || p.m_branches->conditions.size() != n || !all_bodies))
      throw ArchiveError("a branch program is not one body per condition");
    // A loop has exactly one body and one condition, and that condition may not be an else, which
    // names no bits to test.
    if (p.m_kind == QProg::kLoop && (!p.m_loop_condition || p.m_loop_condition->is_else || p.m_branches || n != 1 ||
                                     !all_bodies))
      throw ArchiveError("a loop program is not one body under one condition");
    if (p.m_kind == QProg::kPlain && (p.m_branches || p.m_loop_condition))
      throw ArchiveError("a plain program holds a condition");
    // The stored flag can raise the mark but not lower it: control flow found in the operations,
    // or a kind other than plain, sets it even if the bytes say false.
    p.m_has_control_flow = control_flow || p.m_has_control_flow || p.m_kind != QProg::kPlain;
    // The operations were appended directly to m_operations, so the caches are dropped after the
    // last change.
    p.invalidate_caches();
    return p;
  }

  // Program-builder nodes.
  static void write(ByteWriter& w, const QProgNode& node) {
    w.u8(static_cast<uint8_t>(node.index()));
    switch (node.index()) {
      case 0:
        return write(w, std::get<QGate>(node));
      case 1:
        return write(w, std::get<QMeasure>(node));
      case 2:
        return write(w, std::get<QCircuit>(node));
      case 3:
        // The node behind the pointer is written by value, so the pointer must not be null. A node
        // that two places share is written twice and comes back as two separate nodes.
        return write(w, *std::get<std::shared_ptr<QIFNode>>(node));
      default:
        return write(w, *std::get<std::shared_ptr<QWhileNode>>(node));
    }
  }
  static QProgNode read_node(ByteReader& r) {
    // The tags match node.index() in the writer above. This function opens no level itself; the
    // if, while and circuit readers it calls do.
    switch (r.u8()) {
      case 0:
        return read_gate(r);
      case 1:
        return read_measure(r);
      case 2:
        return read_circuit(r);
      case 3:
        return std::make_shared<QIFNode>(read_if(r));
      case 4:
        return std::make_shared<QWhileNode>(read_while(r));
      default:
        throw ArchiveError("a node of unknown kind");
    }
  }
  static void write_nodes(ByteWriter& w, const std::vector<QProgNode>& nodes) {
    w.u64(nodes.size());
    for (const auto& n : nodes) write(w, n);
  }
  static std::vector<QProgNode> read_nodes(ByteReader& r) {
    std::vector<QProgNode> nodes;
    // A node takes at least its tag byte, so the count is held against one byte per entry.
    const size_t n = r.count(1);
    nodes.reserve(n);
    for (size_t i = 0; i < n; ++i) nodes.push_back(read_node(r));
    return nodes;
  }
  static void write(ByteWriter& w, const QIFNode& node) {
    w.i64(node.branch_kind);
    w.sizes(node.cbits);
    write_nodes(w, node.nodes);
    w.u64(node.else_branches.size());
    // An else branch is itself a QIFNode and is written by the same function, so branches can
    // nest. The reader mirrors this and counts a level per branch.
    for (const auto& b : node.else_branches) write(w, b);
  }
  static QIFNode read_if(ByteReader& r) {
    Level level(r);
    QIFNode node;
    node.branch_kind = static_cast<int>(r.ranged(1, 3, "branch kind"));
    node.cbits = r.sizes();
    node.nodes = read_nodes(r);
    node.else_branches.resize(r.count(1));
    for (auto& b : node.else_branches) b = read_if(r);
    return node;
  }
  static void write(ByteWriter& w, const QWhileNode& node) {
    w.sizes(node.cbits);
    write_nodes(w, node.nodes);
  }
  static QWhileNode read_while(ByteReader& r) {
    Level level(r);
    QWhileNode node;
    node.cbits = r.sizes();
    node.nodes = read_nodes(r);
    return node;
  }

  // Noise.
  static void write(ByteWriter& w, const QuantumError& e) {
    w.u64(e.m_qubit_num);
    w.i64(static_cast<int32_t>(e.m_error_type));
    w.u64(e.m_karus_matrices.size());
    for (const auto& m : e.m_karus_matrices) w.complexes(m);
    w.u64(e.m_ops.size());
    // The strings go out in the order the map lists them, with no sorting, because that order
    // affects later draws and the reader sets out to restore it.
    for (const auto& [key, p] : e.m_ops) {
      w.text(key);
      w.f64(p);
    }
  }
  static QuantumError read_error(ByteReader& r) {
    const size_t qubits = r.u64();
    const auto type = static_cast<int32_t>(r.i64());
    KarusMatrices ks(r.count(8));
    for (auto& k : ks) k = r.complexes();
    // A pair takes at least 16 bytes: the length of its string and its probability.
    std::vector<std::pair<std::string, double>> listed(r.count(16));
    for (auto& [key, p] : listed) {
      key = r.text();
      p = r.f64();
    }
    // Inserted last first, the map lists its strings in the order written, which is the
    // order a Pauli error draws them in.
    PauliOps ops;
    // Room for all strings is reserved before the first one goes in, so that the table need not be
    // rebuilt between insertions, which could change the listing order.
    ops.reserve(listed.size());
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
      if (!ops.emplace(it->first, it->second).second) throw ArchiveError("a Pauli key of an error repeats");
    return checked("quantum error", [&] {
      if (ks.empty() && ops.empty()) throw std::invalid_argument("an error holds no channel");
      // With Pauli strings present the error is built from them and any Kraus matrices are added
      // afterwards; without them it is built from the matrices alone.
      QuantumError e = ops.empty() ? QuantumError(ks) : QuantumError(ops);
      if (!ops.empty() && !ks.empty()) e.set_karus_matrices(ks);
      // The constructor works out the qubit count from the channel, and the stored count has to
      // agree with it.
      if (e.m_qubit_num != qubits) throw std::invalid_argument("the qubit count does not fit the channel");
      // An error that holds a single form must be marked as its constructor marked it. With both
      // forms the stored mark may replace the constructor's, but it must still be one of the two
      // known values.
      if (type != static_cast<int32_t>(e.m_error_type)) {
        // The factories' Pauli-form errors carry both forms and may be marked as either.
        if (ops.empty() || ks.empty()) throw std::invalid_argument("the form does not fit the channel");
        e.m_error_type = static_cast<NoiseOpType>(type);
        if (e.m_error_type != NoiseOpType::KARUS_MATRICES && e.m_error_type != NoiseOpType::PAULI_OPS)
          throw std::invalid_argument("unknown error form");
      }
      return e;
    });
  }
  template <class Tuple>
  static void write_errors(ByteWriter& w, const Tuple& t) {
    // Works for single-qubit and two-qubit tuples alike, as it needs nothing but their errors
    // member.
    w.u64(t.errors.size());
    for (const auto& e : t.errors) write(w, e);
  }
  static std::vector<QuantumError> read_errors(ByteReader& r) {
    std::vector<QuantumError> errors;
    const size_t n = r.count(8);
    errors.reserve(n);
    for (size_t i = 0; i < n; ++i) errors.push_back(read_error(r));
    return errors;
  }
  static void write(ByteWriter& w, const NoiseModel& m) {
    // Three lists follow one another: read-out tables by qubit, then the single-qubit tuples, then
    // the two-qubit tuples. Tuples keep their order in the model.
    w.u64(m.m_read_out_errors.size());
    for (const auto& [q, probs] : m.m_read_out_errors) {
      w.i64(q);
      w.u64(probs.size());
      for (const auto& row : probs) w.doubles(row);
    }
    w.u64(m.single_error_tuples().size());
    for (const auto& t : m.single_error_tuples()) {
      w.i64(static_cast<int>(t.gate_type));
      w.i64(t.qubit);
      write_errors(w, t);
    }
    w.u64(m.double_error_tuples().size());
    for (const auto& t : m.double_error_tuples()) {
      w.i64(static_cast<int>(t.gate_type));
      w.i64(t.first);
      w.i64(t.second);
      write_errors(w, t);
    }
  }
  static NoiseModel read_noise_model(ByteReader& r) {
    NoiseModel m;
    // An entry takes at least 16 bytes: the qubit and the number of rows.
    const size_t readouts = r.count(16);
    for (size_t i = 0; i < readouts; ++i) {
      const int q = static_cast<int>(r.ranged(-1, std::numeric_limits<int>::max(), "read-out qubit"));
      ReadOutMatrix probs(r.count(8));
      for (auto& row : probs) row = r.doubles();
      // Asked before the table is added, so a repeated qubit is reported as malformed input and
      // not left to whatever add_read_out_error does with a second table.
      if (m.m_read_out_errors.count(q)) throw ArchiveError("a read-out qubit repeats");
      checked("noise model", [&] { m.add_read_out_error(probs, q); return 0; });
    }
    const int int_max = std::numeric_limits<int>::max();
    // At least 24 bytes per tuple: gate kind, qubit and number of errors. A two-qubit tuple has
    // one more qubit, hence the 32 below.
    std::vector<SingleQubitErrorTuple> singles(r.count(24));
    for (auto& t : singles) {
      t.gate_type = read_gate_type(r);
      t.qubit = static_cast<int>(r.ranged(-1, int_max, "qubit"));
      t.errors = read_errors(r);
    }
    std::vector<DoubleQubitErrorTuple> doubles(r.count(32));
    for (auto& t : doubles) {
      t.gate_type = read_gate_type(r);
      t.first = static_cast<int>(r.ranged(-1, int_max, "qubit"));
      t.second = static_cast<int>(r.ranged(-1, int_max, "qubit"));
      t.errors = read_errors(r);
    }
    checked("noise model", [&] {
      // Both lists are read completely before the model sees them, and it takes them over in one
      // call.
      m.restore_tuples(std::move(singles), std::move(doubles));
      return 0;
    });
    return m;
  }

  // Pauli sums: ids and free ids as they were, so that later sums number and order their
  // terms as the original's would.
  static void write(ByteWriter& w, const PauliTerm& t) {
    w.sizes(t.key().words());
    w.u64(t.key().max_idx());
    w.c128(t.coef());
    w.u64(t.get_max_qbit_idx());
  }
  static PauliTerm read_term(ByteReader& r) {
    std::vector<size_t> words = r.sizes();
    const size_t key_max = r.u64();
    const std::complex<double> coef = r.c128();
    const size_t max_idx = r.u64();
    return checked("Pauli term", [&] {
      // The width is checked before the key is built and is the highest qubit index allowed, so a
      // term of width 3 may have letters on qubits 0 to 3.
      check_pauli_qubit_index(max_idx, "PauliTerm");
      KeyType key(std::move(words), key_max);
      size_t last = 0;
      // last_letter reports whether the key holds any letter and puts the position of the last one
      // into last. A key without letters passes at any permitted width.
      if (key.last_letter(last) && last > max_idx)
        throw std::invalid_argument(fmt::format("a letter on qubit {} past the term's width {}", last, max_idx));
      return PauliTerm::from_key(std::move(key), coef, max_idx);
    });
  }
  static void write(ByteWriter& w, const PauliOperator& op) {
    w.u64(op.m_max_qbit_idx);
    w.u64(op.m_id_counter);
    // The free ids are copied out in their present order, which is part of the operator's state:
    // it decides which id a later term gets.
    w.sizes(std::vector<size_t>(op.m_free_ids.begin(), op.m_free_ids.end()));
    w.flag(op.m_aligned);
    w.u64(op.m_terms.size());
    for (const auto& [id, t] : op.m_terms) {
      w.u64(id);
      write(w, t);
    }
  }
  static PauliOperator read_operator(ByteReader& r) {
    PauliOperator op;
    op.m_max_qbit_idx = r.u64();
    checked("Pauli operator", [&] { check_pauli_qubit_index(op.m_max_qbit_idx, "PauliOperator"); return 0; });
    op.m_id_counter = r.u64();
    const std::vector<size_t> free = r.sizes();
    op.m_aligned = r.flag();
    // The smallest term takes 48 bytes: id 8, length of the word list 8, the key's highest index
    // 8, coefficient 16 and width 8.
    const size_t n = r.count(48);
    // Every id ever given is a term's or free: a count beyond them names places never used.
    if (op.m_id_counter != n + free.size())
      throw ArchiveError(fmt::format("{} ids given, {} terms and {} free ids", op.m_id_counter, n, free.size()));
    for (size_t i = 0; i < n; ++i) {
      const size_t id = r.u64();
      PauliTerm t = read_term(r);
      // Ids start at 1, so 0 is refused as well as anything past the counter.
      if (id == 0 || id > op.m_id_counter) throw ArchiveError(fmt::format("term id {} was never given", id));
      if (t.get_max_qbit_idx() > op.m_max_qbit_idx) throw ArchiveError("a term is wider than its operator");
      if (t.coef() == std::complex<double>(0)) throw ArchiveError("a term of coefficient zero");
      const std::vector<size_t> key = t.key().trimmed_words();
      // find_or_insert returns true if the string was there already; otherwise it has just placed
      // it, and set_data, which is given no key, attaches the id to that entry. The two calls must
      // stay together. The trimmed words serve as the key, so strings that differ only in padding
      // count as the same.
      if (op.m_tree.find_or_insert(key.data(), key.size())) throw ArchiveError("a Pauli string repeats");
      op.m_tree.set_data(id);
      if (!op.m_terms.emplace(id, std::move(t)).second) throw ArchiveError("a term id repeats");
    }
    // A free id must lie in range, belong to no term and appear once. Together with the count
    // check above, each id from 1 to the counter is then either used or free: with counter 5,
    // terms 1, 3 and 4 leave exactly 2 and 5.
    std::set<size_t> seen;
    for (size_t id : free) {
      if (id == 0 || id > op.m_id_counter || op.m_terms.count(id) || !seen.insert(id).second)
        throw ArchiveError(fmt::format("free id {} is not free", id));
      op.m_free_ids.push_back(id);
    }
    return op;
  }

  static void write(ByteWriter& w, const QResult& res) {
    w.u64(res.shots);
    w.sizes(res.qubit_indices);
    w.complexes(res.state);
    w.u64(res.cbit_values.size());
    for (const auto& [bit, v] : res.cbit_values) {
      w.u64(bit);
      w.flag(v);
    }
    // The counts are copied and sorted by key, so the bytes for them do not depend on the order in
    // which the container lists its entries.
    std::vector<std::pair<std::string, size_t>> counts(res.counts.begin(), res.counts.end());
    std::sort(counts.begin(), counts.end());
    w.u64(counts.size());
    for (const auto& [key, c] : counts) {
      w.text(key);
      w.u64(c);
    }
    w.f64(res.no_state_norm);
    w.flag(res.state_on_chain);
  }
  static QResult read_result(ByteReader& r) {
    QResult res;
    res.shots = r.u64();
    res.qubit_indices = r.sizes();
    res.state = r.complexes();
    // 8 bytes for the bit's number and 1 for its value.
    const size_t bits = r.count(9);
    for (size_t i = 0; i < bits; ++i) {
      const size_t bit = r.u64();
      // The bit number was read in a statement of its own, so the flag is the one read left inside
      // the call and the order of the two is fixed.
      if (!res.cbit_values.emplace(bit, r.flag()).second) throw ArchiveError("a classical bit repeats");
    }
    const size_t keys = r.count(16);
    for (size_t i = 0; i < keys; ++i) {
      std::string key = r.text();
      // An empty key passes this test, since it has no character other than 0 and 1.
      if (key.find_first_not_of("01") != std::string::npos) throw ArchiveError("a count key is not a bit string");
      if (!res.counts.emplace(std::move(key), r.u64()).second) throw ArchiveError("a count key repeats");
    }
    res.no_state_norm = r.f64();
    res.state_on_chain = r.flag();
    // The finiteness test is needed beside the sign test, because NaN < 0 is false.
    if (!std::isfinite(res.no_state_norm) || res.no_state_norm < 0) throw ArchiveError("the no-state norm is invalid");
    // An empty state is allowed, for a result without amplitudes. Otherwise the length must be 1,
    // 2, 4, 8 and so on.
    if (!res.state.empty() && !std::has_single_bit(res.state.size()))
      throw ArchiveError("a state whose length is not a power of two");
    return res;
  }

  static void write(ByteWriter& w, const ChipBackend& b) {
    w.u64(b.chip_topology.size());
    for (const auto& edge : b.chip_topology) {
      w.u64(edge.size());
      for (int q : edge) w.i64(q);
    }
    w.u64(b.basic_gates.size());
    for (const auto& g : b.basic_gates) w.text(g);
    w.u64(b.cz_compensation.size());
    for (const auto& [pair, angles] : b.cz_compensation) {
      w.u64(pair.first);
      w.u64(pair.second);
      w.f64(angles.first);
      w.f64(angles.second);
    }
    w.u64(b.qubit_pair_map.size());
    for (const auto& [pair, group] : b.qubit_pair_map) {
      w.u64(pair.first);
      w.u64(pair.second);
      w.i64(group);
    }
    // The four durations have no labels in the bytes. The list of pointers at the end of
    // read_backend must name them in this same order, or they would be swapped unnoticed.
    for (int t : {b.echo_time, b.reserved_time, b.rphi_time, b.cz_time}) w.i64(t);
  }
  static ChipBackend read_backend(ByteReader& r) {
    constexpr int64_t lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    ChipBackend b;
    b.chip_topology.resize(r.count(8));
    for (auto& edge : b.chip_topology) {
      edge.resize(r.count(8));
      for (int& q : edge) q = static_cast<int>(r.ranged(lo, hi, "coupling qubit"));
    }
    b.basic_gates.resize(r.count(8));
    for (auto& g : b.basic_gates) g = r.text();
    // 32 bytes: two qubits and two angles.
    const size_t cz = r.count(32);
    for (size_t i = 0; i < cz; ++i) {
      // The stored pair is read into a and c in order. The first angle below also gets its own
      // statement, so that a single read remains among the arguments of emplace, whose order of
      // evaluation C++ leaves open.
      const size_t a = r.u64(), c = r.u64();
      const double x = r.f64();
      if (!b.cz_compensation.emplace(std::pair(a, c), std::pair(x, r.f64())).second)
        throw ArchiveError("a qubit pair repeats");
    }
    // 24 bytes: two qubits and the group number.
    const size_t groups = r.count(24);
    for (size_t i = 0; i < groups; ++i) {
      const size_t a = r.u64(), c = r.u64();
      if (!b.qubit_pair_map.emplace(std::pair(a, c), static_cast<int>(r.ranged(lo, hi, "group"))).second)
        throw ArchiveError("a qubit pair repeats");
    }
    for (int* t : {&b.echo_time, &b.reserved_time, &b.rphi_time, &b.cz_time})
      *t = static_cast<int>(r.ranged(lo, hi, "duration"));
    return b;
  }

  // Quantum information: the matrix with its kind, the qubits, and a channel's lists,
  // dimensions and representation.
  static void write_matrix(ByteWriter& w, const Matrix& m) {
    w.i64(static_cast<int>(m.m_kind));
    w.matrix(m.m_data);
  }
  // Takes a Matrix reference, so it can also fill the matrix part of a state or unitary in place
  // and leave the other members alone.
  static void read_matrix_into(ByteReader& r, Matrix& m) {
    m.m_kind = static_cast<MatrixKind>(r.ranged(0, static_cast<int>(MatrixKind::UNSET), "matrix kind"));
    m.m_data = r.matrix();
  }
  static Matrix read_plain_matrix(ByteReader& r) {
    Matrix m;
    read_matrix_into(r, m);
    return m;
  }
  static void write_state(ByteWriter& w, const State& s) {
    w.sizes(s.m_qubits);
    w.i64(static_cast<int>(s.m_system_type));
  }
  // A state's amplitudes or matrix span its qubits: 2^n of them.
  static void read_state_into(ByteReader& r, State& s, size_t rows, size_t cols, bool vector) {
    s.m_qubits = r.sizes();
    // Both bounds are the same value, so one system type is accepted and everything else is
    // refused.
    s.m_system_type = static_cast<State::SystemType>(r.ranged(State::Q2Q1Q0, State::Q2Q1Q0, "system type"));
    checked("state", [&] { require_distinct_qubits(s.m_qubits, "qubits"); return 0; });
    // This must precede the shift below, as shifting a 64-bit value by 64 or more is undefined.
    if (s.m_qubits.size() >= 64) throw ArchiveError("a state of 64 or more qubits");
    // A unitary built from a circuit lists no qubits: its side is a power of two.
    const size_t dim = s.m_qubits.empty() ? std::max(rows, cols) : size_t(1) << s.m_qubits.size();
    if (!std::has_single_bit(dim)) throw ArchiveError(fmt::format("a side of {} is no power of two", dim));
    // A vector may be a column or a row of dim entries; a matrix must be dim x dim. For two qubits
    // that means 4 x 1, 1 x 4 or 4 x 4.
    const bool fits = vector ? (rows == dim && cols == 1) || (rows == 1 && cols == dim) : rows == dim && cols == dim;
    if (!fits) throw ArchiveError(fmt::format("a {} x {} matrix over {} qubits", rows, cols, s.m_qubits.size()));
  }
  template <class T>
  static void write_stated(ByteWriter& w, const T& s) {
    write_matrix(w, s);
    write_state(w, s);
  }
  template <class T>
  static T read_stated(ByteReader& r, T s, bool vector) {
    // The caller passes in a ready-made object because the types are constructed differently, and
    // its content is replaced here. The matrix has to be read first, as the next call takes its
    // dimensions.
    read_matrix_into(r, s);
    read_state_into(r, s, s.row_total(), s.col_total(), vector);
    return s;
  }
  static void write(ByteWriter& w, const QuantumChannel& c) {
    // One function serves every channel class, since the members written here belong to the common
    // base. The representation goes last, and the reader compares it with the class it was asked
    // for.
    write_matrix(w, c);
    w.u64(c.m_left.size());
    for (const auto& m : c.m_left) write_matrix(w, m);
    w.u64(c.m_right.size());
    for (const auto& m : c.m_right) write_matrix(w, m);
    w.u64(c.m_output_dim);
    w.u64(c.m_input_dim);
    w.i64(c.m_representation);
  }
  // Passes: their name and level (the level only kept), and a routing pass's flag.
  template <class P>
  static void write_pass(ByteWriter& w, const P& pass) {
    w.text(pass.name());
    w.i64(pass.level());
    // The test is made at compile time, so skip need not exist in the other passes, and their
    // bytes have no place for it.
    if constexpr (std::is_same_v<P, RoutingPass>) w.flag(pass.skip);
  }
  template <class P>
  static P read_pass(ByteReader& r) {
    std::string name = r.text();
    const int level = static_cast<int>(r.ranged(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "level"));
    P pass(name, level);
    if constexpr (std::is_same_v<P, RoutingPass>) pass.skip = r.flag();
    return pass;
  }

  static void write(ByteWriter& w, const Block2q& b) {
    w.sizes(b.qubits);
    w.sizes(b.nodes);
  }
  static Block2q read_block(ByteReader& r) {
    Block2q b;
    b.qubits = r.sizes();
    b.nodes = r.sizes();
    return b;
  }

  // A DAG as its copy keeps it: the nodes in list order, each with its index, gate and edges
  // in their order, the count of indices handed out (removed nodes leave gaps that later
  // nodes do not fill), and the qubit mapping. The edges are checked to join live nodes,
  // forward in list order and listed at both ends, so no walk of the graph can loop.
  static void write(ByteWriter& w, const DAGQCircuit& d) {
    // Stored apart from the number of nodes, because removed nodes leave gaps: a graph that handed
    // out 6 indices may hold 4 nodes.
    w.u64(d.m_node_count);
    w.u64(d.m_nodes.size());
    for (const DAGNode& n : d.m_nodes) {
      w.u64(n.index);
      write(w, n.gate);
      for (const auto* list : {&n.pre_nodes, &n.post_nodes}) {
        w.u64(list->size());
        // Edges are pointers in memory and are written as the index of the node they lead to.
        for (const DAGNode* other : *list) w.u64(other->index);
      }
    }
    // Sorted by logical qubit, so the bytes for the mapping do not depend on the container's own
    // order.
    std::vector<std::pair<int, int>> mapping(d.m_mapping.begin(), d.m_mapping.end());
    std::sort(mapping.begin(), mapping.end());
    w.u64(mapping.size());
    for (const auto& [logical, physical] : mapping) {
      w.i64(logical);
      w.i64(physical);
    }
  }
  static DAGQCircuit read_dag(ByteReader& r) {
    DAGQCircuit d{DAGQCircuit::NoReserve{}};
    const uint64_t indices = r.u64();
    // A node takes at least 24 bytes: its index and the lengths of its two edge lists, with the
    // gate on top.
    const size_t live = r.count(8 + 8 + 8);
    if (indices < live) throw ArchiveError(fmt::format("{} nodes hold only {} indices", live, indices));
    // The number of indices is not tied to the bytes left, as gaps take no bytes, so the memory
    // for the three tables below is checked instead. A failure is turned into an ArchiveError here
    // because the number came from the input.
    try {
      require_allocatable(indices, sizeof(DAGNode*) + sizeof(std::list<DAGNode>::iterator) + sizeof(size_t),
                          "DAG node index");
    } catch (const std::bad_alloc& e) {
      throw ArchiveError(e.what());
    }
    d.m_node_count = indices;
    // A null entry marks an index with no node. The tables are indexed by node index and not by
    // place in the list.
    d.m_node_index.assign(indices, nullptr);
    d.m_positions.assign(indices, d.m_nodes.end());
    std::vector<size_t> place(indices, 0);  // 1 + the node's place in the list
    std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> edges(live);
    for (size_t i = 0; i < live; ++i) {
      const size_t index = r.u64();
      // A non-null entry means that an earlier node has taken this index.
      if (index >= indices || d.m_node_index[index])
        throw ArchiveError(fmt::format("node index {} is out of range or repeated", index));
      // The nodes live in a std::list, so the address and iterator recorded here stay valid as
      // more nodes are added. In a vector, growth would leave them dangling.
      auto it = d.m_nodes.emplace(d.m_nodes.end(), index, read_gate(r));
      d.m_node_index[index] = &*it;
      d.m_positions[index] = it;
      place[index] = i + 1;
      // The edges are put aside as plain indices, since they may name nodes that have not been
      // read yet. They are joined in a second pass.
      edges[i].first.resize(r.count(8));
      for (size_t& e : edges[i].first) e = r.u64();
      edges[i].second.resize(r.count(8));
      for (size_t& e : edges[i].second) e = r.u64();
    }
    std::vector<std::pair<size_t, size_t>> forward, backward;
    size_t i = 0;
    for (DAGNode& n : d.m_nodes) {
      // An entry in the first list is an edge from other to n, and one in the second an edge from
      // n to other. The flag says which, so one loop body serves both.
      for (auto [list, from_side] : {std::pair{&edges[i].first, false}, std::pair{&edges[i].second, true}}) {
        for (size_t other : *list) {
          if (other >= indices || !d.m_node_index[other])
            throw ArchiveError(fmt::format("an edge of node {} reaches no node ({})", n.index, other));
          const size_t from = from_side ? n.index : other, to = from_side ? other : n.index;
          // An edge must go from an earlier place in the list to a later one. That rules out a
          // node joined to itself, with equal places, and every cycle, since a cycle would have to
          // step back somewhere.
          if (place[from] >= place[to])
            throw ArchiveError(fmt::format("the edge {} -> {} runs against the node order", from, to));
          (from_side ? forward : backward).emplace_back(from, to);
          (from_side ? n.post_nodes : n.pre_nodes).push_back(d.m_node_index[other]);
        }
      }
      // Keeps edges[i] in step with the walk over the nodes, which stand in the order they were
      // read.
      ++i;
    }
    std::sort(forward.begin(), forward.end());
    std::sort(backward.begin(), backward.end());
    // Every edge appears once in forward, from its source, and once in backward, from its target,
    // so after sorting the two must be equal. Repeats count: two parallel edges from 0 to 1 must
    // be listed twice at both ends.
    if (forward != backward) throw ArchiveError("an edge is listed at one of its ends only");
    const size_t pairs = r.count(16);
    for (size_t k = 0; k < pairs; ++k) {
      const auto logical = static_cast<int>(r.ranged(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "a mapped qubit"));
      const auto physical = static_cast<int>(r.ranged(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "a mapped qubit"));
      // Two logical qubits may share a physical one as far as this check goes; only a repeated
      // logical qubit is refused.
      if (!d.m_mapping.emplace(logical, physical).second)
        throw ArchiveError(fmt::format("qubit {} is mapped twice", logical));
    }
    return d;
  }

  // A Weyl decomposition: every field, the four local factors 2 x 2 as build leaves them.
  static void write(ByteWriter& w, const TwoQubitWeylDecomposition& d) {
    // The four numbers, and the four factors after them, are told apart by position alone, so the
    // lists in read_weyl must name them in this order.
    for (double x : {d.a, d.b, d.c, d.global_phase}) w.f64(x);
    for (const auto* m : {&d.K1l, &d.K1r, &d.K2l, &d.K2r}) w.matrix(*m);
    w.flag(d.flipped);
    w.matrix(d.magic_basis);
    w.matrix(d.magic_basis_adjoint_half);
    w.text(d.specialization);
    w.matrix(d.unitary);
  }
  static TwoQubitWeylDecomposition read_weyl(ByteReader& r) {
    TwoQubitWeylDecomposition d;
    for (double* x : {&d.a, &d.b, &d.c, &d.global_phase}) *x = r.f64();
    for (auto* m : {&d.K1l, &d.K1r, &d.K2l, &d.K2r}) {
      *m = r.matrix();
      if (m->rows() != 2 || m->cols() != 2) throw ArchiveError("a local factor is not 2 x 2");
    }
    d.flipped = r.flag();
    auto four = [&](Eigen::Matrix4cd& m) {
      // Reads into a matrix of free size and checks the shape before assigning, because a fixed 4
      // x 4 Eigen matrix cannot take another size.
      const Eigen::MatrixXcd x = r.matrix();
      if (x.rows() != 4 || x.cols() != 4) throw ArchiveError("a two-qubit matrix is not 4 x 4");
      m = x;
    };
    four(d.magic_basis);
    four(d.magic_basis_adjoint_half);
    d.specialization = r.text();
    four(d.unitary);
    return d;
  }

  // Gradient results: the values and their shape, set through the shape's checks.
  static void write(ByteWriter& w, const ResGradients& g) {
    w.doubles(g.gradients());
    w.sizes(g.shape().dim_size_s());
  }
  static ResGradients read_gradients(ByteReader& r) {
    std::vector<double> values = r.doubles();
    std::vector<size_t> dims = r.sizes();
    return checked("gradients", [&] {
      ResGradients g(std::move(values), dims);
      // Without dimensions there is no shape to compare, and the values are taken as they are.
      // With dimensions {2, 3} there must be 6 values.
      if (!dims.empty() && g.shape().total() != g.size())
        throw std::invalid_argument("the shape does not hold the values");
      return g;
    });
  }
  static void write(ByteWriter& w, const ResGradientsAndExpectation& g) {
    // Writes the gradient part through a temporary ResGradients, so its bytes match that type's
    // and read_gradients can be reused. The expectation value follows it.
    write(w, ResGradients(g.gradients(), g.shape().dim_size_s()));
    w.f64(g.expectation_val());
  }
  static ResGradientsAndExpectation read_gradients_and_expectation(ByteReader& r) {
    ResGradients g = read_gradients(r);
    return ResGradientsAndExpectation(std::move(g), r.f64());
  }
  template <class T>
  static void write(ByteWriter& w, const ResN<T>& all) {
    w.u64(all.size());
    for (size_t i = 0; i < all.size(); ++i) write(w, all.at(i));
  }
  template <class T>
  static ResN<T> read_groups(ByteReader& r) {
    ResN<T> all;
    // The least an entry takes is 16 bytes: the lengths of its value and dimension lists.
    const size_t n = r.count(16);
    for (size_t i = 0; i < n; ++i) {
      // Decided at compile time from T, because the two readers return different types.
      if constexpr (std::is_same_v<T, ResGradients>) all.push_back(read_gradients(r));
      else all.push_back(read_gradients_and_expectation(r));
    }
    return all;
  }

  static void write(ByteWriter& w, const LorvaneResultOld& res) {
    w.u64(res.circuits().size());
    for (const auto& c : res.circuits()) write(w, c);
    w.doubles(res.expectations());
    w.sizes(res.shape().dim_size_s());
  }
  static LorvaneResultOld read_batch(ByteReader& r) {
    std::vector<QCircuit> circuits(r.count(8));
    for (auto& c : circuits) c = read_circuit(r);
    std::vector<double> expectations = r.doubles();
    std::vector<size_t> dims = r.sizes();
    return checked("VQCResult", [&] {
      LorvaneResultOld res;
      // Noted before the circuits are moved into the result, which leaves the local list unusable
      // for the checks that follow.
      const size_t n = circuits.size();
      res.set_data(std::move(circuits), dims);
      if (!dims.empty() && res.shape().total() != n) throw std::invalid_argument("the shape does not hold the circuits");
      // Expectations may be missing altogether, but a partial list is refused.
      if (!expectations.empty() && expectations.size() != n)
        throw std::invalid_argument("the expectation values are not one per circuit");
      res.cache_expectations(expectations);
      return res;
    });
  }

  // A Parameter: its shape, the labels of its dimensions and elements, and the values the
  // last call bound with the gradients and expectation it collected.
  static void write(SharedWriter& sw, const std::shared_ptr<Parameter>& p) {
    ByteWriter& w = sw.w;
    w.flag(p != nullptr);
    // The layout is a flag for null, a flag for seen before, and then either a number or the whole
    // object. read_parameter takes the two flags in the same order.
    if (!p || sw.refer(sw.parameters, p.get())) return;
    // Registered before its fields are written, unlike an expression node. The numbers still agree
    // with the reader's, because a Parameter contains no other numbered object.
    SharedWriter::number(sw.parameters, p.get());
    w.sizes(p->dims());
    w.u64(p->dims_total());
    for (size_t d = 0; d < p->dims_total(); ++d) w.text(p->label_of_dim(d));
    // Only elements that have a label are listed, each with its flat position, so an unlabelled
    // parameter of any size costs 8 bytes here.
    std::vector<std::pair<size_t, std::string>> labels;
    for (size_t pos = 0; pos < p->size(); ++pos)
      if (std::string l = p->label_of_element_at(pos); !l.empty()) labels.emplace_back(pos, std::move(l));
    w.u64(labels.size());
    for (const auto& [pos, l] : labels) {
      w.u64(pos);
      w.text(l);
    }
    // Values, gradients and expectation follow only for a bound parameter. An unbound one stores
    // the flag alone.
    w.flag(p->is_bound());
    if (p->is_bound()) {
      std::vector<double> values(p->size());
      for (size_t i = 0; i < values.size(); ++i) values[i] = p->val_at(i);
      w.doubles(values);
      w.doubles(p->gradients());
      w.f64(p->expectation_val());
    }
  }
  static std::shared_ptr<Parameter> read_parameter(SharedReader& sr) {
    ByteReader& r = sr.r;
    if (!r.flag()) return nullptr;
    if (r.flag()) return SharedReader::at(sr.parameters, r.u64());
    std::vector<size_t> dims = r.sizes();
    std::vector<std::string> dim_labels(r.count(8));
    for (auto& l : dim_labels) l = r.text();
    std::vector<std::pair<size_t, std::string>> labels(r.count(16));
    for (auto& [pos, l] : labels) {
      pos = r.u64();
      l = r.text();
    }
    const bool bound = r.flag();
    std::vector<double> values, gradients;
    double expectation = 0;
    if (bound) {
      values = r.doubles();
      gradients = r.doubles();
      expectation = r.f64();
    }
    auto p = checked("Parameter", [&] {
      auto p = std::make_shared<Parameter>();
      if (dim_labels.size() != dims.size()) throw std::invalid_argument("a label per dimension");
      // The call that takes labels is used only if some dimension has one, so a parameter without
      // labels is set up through the plain call.
      const bool labelled = std::any_of(dim_labels.begin(), dim_labels.end(), [](const auto& l) { return !l.empty(); });
      if (!dims.empty()) labelled ? p->set_dims_info(dims, dim_labels) : p->set_dims_info(dims);
      for (const auto& [pos, l] : labels) {
        if (pos >= p->size()) throw std::invalid_argument("an element label past the parameter");
        // Labels are stored by flat position, and Nd_idx turns that into the index per dimension
        // that pos_at takes. The test above keeps the position inside the parameter.
        p->pos_at(p->Nd_idx(pos), l);
      }
      if (bound) {
        // There must be one value per element, since bind_data gets a bare pointer and no length.
        // Gradients may be missing, but not incomplete.
        if (values.size() != p->size() || (gradients.size() != p->size() && !gradients.empty()))
          throw std::invalid_argument("values and gradients are not one per element");
        p->bind_data(values.data());
        // A gradient of plain zero is skipped. Negative zero compares equal to zero, so signbit is
        // asked as well, and that value is passed on too.
        for (size_t i = 0; i < gradients.size(); ++i)
          if (gradients[i] != 0 || std::signbit(gradients[i])) p->collect_gradient(i, gradients[i]);
        p->collect_expectation_val(expectation);
      }
      return p;
    });
    // Pushed once and only for a new object, as references returned earlier. Its place in the
    // table is the number the writer gave it.
    sr.parameters.push_back(p);
    return p;
  }

  static void write(SharedWriter& sw, const std::shared_ptr<ParamExpressionInterface>& node) {
    ByteWriter& w = sw.w;
    w.flag(node != nullptr);
    // A node met before is written as its number, so an expression that uses a part many times
    // stores it once and its size follows the number of distinct nodes.
    if (!node || sw.refer(sw.nodes, node.get())) return;
    w.u64(node->type());
    // The stored kind also decides the casts below, which are unchecked, so type() must match the
    // node's actual class.
    switch (node->type()) {
      case VQCParamSystem::ADD_EXPRESSION: {
        const auto& n = static_cast<const VQCParamSystem::AddParamExpression&>(*node);
        write(sw, n.left());
        write(sw, n.right());
        break;
      }
      case VQCParamSystem::MUL_EXPRESSION: {
        const auto& n = static_cast<const VQCParamSystem::MulParamExpression&>(*node);
        write(sw, n.left());
        write(sw, n.right());
        break;
      }
      case VQCParamSystem::SCALAR_MUL_EXPRESSION: {
        const auto& n = static_cast<const VQCParamSystem::ScalarMulParamExpression&>(*node);
        w.f64(n.scalar());
        write(sw, n.operand());
        break;
      }
      // A constant has no operands. Its value is the number written for every node after the
      // switch.
      case VQCParamSystem::CONSTANT_EXPRESSION:
        break;
      default: {
        const auto& v = *static_cast<const VQCParamSystem::VariableParamExpression&>(*node).placeholder();
        // Goes through the same table as every other use of the parameter, so variables over one
        // parameter share it again after reading.
        write(sw, v.parameter);
        w.u64(v.pos);
        break;
      }
    }
    // The value the last evaluation left (a constant's own value).
    w.f64(node->get_expression_val());
    // Numbered after its operands, since the reader can push a node only when it is complete. For
    // x * x with one shared x, x is written in full and gets 0, the right operand is a reference
    // to 0, and the product gets 1.
    SharedWriter::number(sw.nodes, node.get());
  }
  static std::shared_ptr<ParamExpressionInterface> read_node(SharedReader& sr) {
    ByteReader& r = sr.r;
    if (!r.flag()) return nullptr;
    if (r.flag()) return SharedReader::at(sr.nodes, r.u64());
    // Opened after the null and reference cases, so only a node that is really built here counts
    // as a level.
    Level level(r);
    const auto type = static_cast<unsigned>(r.ranged(0, VQCParamSystem::VARIABLE_EXPRESSION, "expression kind"));
    // A null node is accepted as the root of an expression but not as an operand, so the test sits
    // here and not in read_node itself.
    auto operand = [&] {
      auto n = read_node(sr);
      if (!n) throw ArchiveError("an expression without an operand");
      return n;
    };
    std::shared_ptr<ParamExpressionInterface> node;
    switch (type) {
      case VQCParamSystem::ADD_EXPRESSION:
      case VQCParamSystem::MUL_EXPRESSION: {
        // Separate statements fix the order: reading both operands inside one call could swap them
        // and also shift the numbers that later references use.
        auto left = operand();
        auto right = operand();
        node = checked("expression", [&]() -> std::shared_ptr<ParamExpressionInterface> {
          if (type == VQCParamSystem::ADD_EXPRESSION)
            return std::make_shared<VQCParamSystem::AddParamExpression>(left, right);
          return std::make_shared<VQCParamSystem::MulParamExpression>(left, right);
        });
        break;
      }
      case VQCParamSystem::SCALAR_MUL_EXPRESSION: {
        const double scalar = r.f64();
        auto x = operand();
        node = checked("expression",
                       [&] { return std::make_shared<VQCParamSystem::ScalarMulParamExpression>(scalar, x); });
        break;
      }
      case VQCParamSystem::CONSTANT_EXPRESSION:
        // Left null for now, because the value a constant is built from comes after the switch.
        break;
      default: {
        auto p = read_parameter(sr);
        const size_t pos = r.u64();
        if (!p || pos >= p->size()) throw ArchiveError("a variable outside its parameter");
        node = std::make_shared<VQCParamSystem::VariableParamExpression>(ParamPlaceholder{p, pos});
        break;
      }
    }
    // A constant is created from this value; the other kinds exist already and receive it as the
    // result of their last evaluation.
    const double value = r.f64();
    if (type == VQCParamSystem::CONSTANT_EXPRESSION)
      node = checked("expression", [&] { return std::make_shared<VQCParamSystem::ConstantFunctionParamExpression>(value); });
    else
      node->m_value = value;
    sr.nodes.push_back(node);
    return node;
  }

  static void write(SharedWriter& sw, const VariationalQuantumGate& g) {
    write(sw.w, g.template_gate());
    sw.w.i64(static_cast<int>(g.gate_type()));
    write(sw, g.parameter());
    sw.w.u64(g.params().size());
    for (const auto& a : g.params()) {
      // The flag says whether an expression or a plain number follows. Expressions in different
      // angles go through one writer, so parts they share are stored once.
      sw.w.flag(std::holds_alternative<ParamExpression>(a));
      if (const auto* e = std::get_if<ParamExpression>(&a)) write(sw, e->root());
      else sw.w.f64(std::get<double>(a));
    }
  }
  static VariationalQuantumGate read_vqgate(SharedReader& sr) {
    ByteReader& r = sr.r;
    QGate gate = read_gate(r);
    const GateType type = read_gate_type(r);
    auto parameter = read_parameter(sr);
    // At least 9 bytes per angle: the flag and a number of 8 bytes. The smallest expression entry
    // that is accepted is longer than that.
    std::vector<VariationalAngle> params(r.count(9));
    for (auto& a : params) {
      if (r.flag()) {
        auto node = read_node(sr);
        if (!node) throw ArchiveError("an empty expression angle");
        a = ParamExpression(node);
      } else {
        a = r.f64();
      }
    }
    return checked("VariationalQuantumGate", [&] {
      // A gate without angles is fixed, so the stored kind must be the template's own and there
      // must be no parameter.
      if (params.empty()) {
        if (type != gate.gate_type() || parameter) throw std::invalid_argument("a fixed gate of another kind");
        return VariationalQuantumGate(gate);
      }
      VariationalQuantumGate g(gate, params, type);
      // The constructor finds the parameter from the angles, and the comparison is by pointer. It
      // holds for a proper gate because a reference returns the very object built before, not an
      // equal copy.
      if (g.parameter() != parameter) throw std::invalid_argument("the angles refer to another parameter");
      return g;
    });
  }

  static void write(SharedWriter& sw, const VariationalQuantumCircuit& c) {
    sw.w.flag(c.pre_split());
    // Written before the gates, so the circuit's parameter gets number 0 in a new writer and the
    // gates refer to it by that number.
    write(sw, c.parameter());
    const auto& gates = c.circuit_template()->vqgates();
    sw.w.u64(gates.size());
    for (const auto& g : gates) write(sw, g);
  }
  static VariationalQuantumCircuit read_vqc(SharedReader& sr) {
    VariationalQuantumCircuit c(sr.r.flag());
    // The circuit's own parameter takes the stored one's place: what referred to it refers to this one.
    const size_t first = sr.parameters.size();
    auto stored = read_parameter(sr);
    if (!stored || sr.parameters.size() != first + 1) throw ArchiveError("a circuit without its own parameter");
    *c.parameter() = *stored;
    // The circuit has a Parameter of its own, which has just taken over the stored content.
    // Putting it into the table makes the gates read below refer to that object; otherwise they
    // would hang on the stored copy, which the circuit does not use.
    sr.parameters.back() = c.parameter();
    const size_t n = sr.r.count(8);
    for (size_t i = 0; i < n; ++i) {
      VariationalQuantumGate g = read_vqgate(sr);
      checked("Lorvane", [&] {
        // Gates are added through the circuit's own operator, in stored order, so what it refuses
        // is reported as malformed input.
        c << g;
        return 0;
      });
    }
    return c;
  }

  // The operator lists go through push_back's checks; a representation other than Kraus
  // is also its matrix, of the shape a conversion to it gives.
  template <class C>
  static C read_channel(ByteReader& r, ChannelRepresentation rep) {
    Matrix own = read_plain_matrix(r);
    std::vector<Matrix> left(r.count(17)), right;
    for (auto& m : left) m = read_plain_matrix(r);
    right.resize(r.count(17));
    for (auto& m : right) m = read_plain_matrix(r);
    const size_t out = r.u64(), in = r.u64();
    // Chi, Choi and the others have the same layout, so this number is the only thing in the body
    // that tells one representation from another.
    if (r.i64() != static_cast<int>(rep)) throw ArchiveError("the representation is not the channel's");
    return checked("channel", [&] {
      // The operators are collected in a Kraus whichever class is being read. It works out the
      // input and output dimensions, which must match the stored ones unless there are no
      // operators.
      Kraus ops;
      for (const auto& m : left) ops.push_back(m, Kraus::LEFT);
      for (const auto& m : right) ops.push_back(m, Kraus::RIGHT);
      const bool holds_none = left.empty() && right.empty();
      if (!holds_none && (ops.m_output_dim != out || ops.m_input_dim != in))
        throw std::invalid_argument("the operators do not have the channel's dimensions");
      if constexpr (std::is_same_v<C, Kraus>) {
        if (own.dense().size() != 0) throw std::invalid_argument("a Kraus channel holds a matrix");
        // Without operators there is nothing to compare the dimensions with, so a Kraus channel
        // must then store both as zero.
        if (holds_none && (out != 0 || in != 0)) throw std::invalid_argument("dimensions without operators");
        return ops;
      } else {
        // For one qubit in = out = 2, so side is 4 and the matrix must have 16 entries. The
        // division detects a product that wrapped, after the zero tests have ruled out dividing by
        // zero, and the limit of 2^24 keeps side * side at or below 2^48.
        const size_t side = in * out;
        if (in == 0 || out == 0 || side / in != out || side > (size_t(1) << 24) ||
            static_cast<size_t>(own.dense().size()) != side * side)
          throw std::invalid_argument(fmt::format("a {} x {} matrix for dimensions {} -> {}", own.row_total(),
                                                  own.col_total(), in, out));
        // A channel made of one zero operator of size out x in is converted to C just to learn the
        // shape that C gives such a matrix. The entry count was checked first, so this allocates
        // no more than the stored matrix already justified.
        C c(Kraus(Matrix(Eigen::MatrixXcd::Zero(Eigen::Index(out), Eigen::Index(in)))));
        // The entry count alone does not settle the shape: 2 x 8 also has 16 entries, but it is
        // refused where the conversion gives 4 x 4.
        if (own.row_total() != c.row_total() || own.col_total() != c.col_total())
          throw std::invalid_argument(fmt::format("a {} x {} matrix for dimensions {} -> {}", own.row_total(),
                                                  own.col_total(), in, out));
        // The zero matrix has served its purpose, and the stored matrix, its kind and the operator
        // lists take its place.
        c.m_data = std::move(own.m_data);
        c.m_kind = own.m_kind;
        c.m_left = std::move(ops.m_left);
        c.m_right = std::move(ops.m_right);
        return c;
      }
    });
  }
};

// ------------------------------------------------------------------ whole objects

namespace {

// Has no general definition, so a type without a specialisation below cannot be linked into
// to_bytes or from_bytes.
template <class T>
const char* type_name();
// The name is part of the stored header and from_bytes compares it exactly, so changing one makes
// existing bytes unreadable. It need not be the C++ name: LorvaneResultOld is stored as
// "VQCResult" and VariationalQuantumCircuit as "Lorvane".
#define TARVEX3_ARCHIVE_NAME(T, NAME) \
  template <>                         \
  const char* type_name<T>() {        \
    return NAME;                      \
  }
TARVEX3_ARCHIVE_NAME(QGate, "QGate")
TARVEX3_ARCHIVE_NAME(QMeasure, "QMeasure")
TARVEX3_ARCHIVE_NAME(QCircuit, "QCircuit")
TARVEX3_ARCHIVE_NAME(QProg, "QProg")
TARVEX3_ARCHIVE_NAME(QIFNode, "QIFNode")
TARVEX3_ARCHIVE_NAME(QWhileNode, "QWhileNode")
TARVEX3_ARCHIVE_NAME(QuantumError, "QuantumError")
TARVEX3_ARCHIVE_NAME(NoiseModel, "NoiseModel")
TARVEX3_ARCHIVE_NAME(PauliTerm, "PauliTerm")
TARVEX3_ARCHIVE_NAME(PauliOperator, "PauliOperator")
TARVEX3_ARCHIVE_NAME(Hamiltonian, "Hamiltonian")
TARVEX3_ARCHIVE_NAME(QResult, "QResult")
TARVEX3_ARCHIVE_NAME(ChipBackend, "ChipBackend")
TARVEX3_ARCHIVE_NAME(Matrix, "Matrix")
TARVEX3_ARCHIVE_NAME(StateVector, "StateVector")
TARVEX3_ARCHIVE_NAME(DensityMatrix, "DensityMatrix")
TARVEX3_ARCHIVE_NAME(Unitary, "Unitary")
TARVEX3_ARCHIVE_NAME(Kraus, "Kraus")
TARVEX3_ARCHIVE_NAME(Choi, "Choi")
TARVEX3_ARCHIVE_NAME(SuperOp, "SuperOp")
TARVEX3_ARCHIVE_NAME(Chi, "Chi")
TARVEX3_ARCHIVE_NAME(PTM, "PTM")
TARVEX3_ARCHIVE_NAME(InitPass, "InitPass")
TARVEX3_ARCHIVE_NAME(LayoutPass, "LayoutPass")
TARVEX3_ARCHIVE_NAME(RoutingPass, "RoutingPass")
TARVEX3_ARCHIVE_NAME(BasicTranslationPass, "BasicTranslationPass")
TARVEX3_ARCHIVE_NAME(OptimizationPass, "OptimizationPass")
TARVEX3_ARCHIVE_NAME(SchedulingPass, "SchedulingPass")
TARVEX3_ARCHIVE_NAME(Block2q, "Block2q")
TARVEX3_ARCHIVE_NAME(DAGQCircuit, "DAGQCircuit")
TARVEX3_ARCHIVE_NAME(TwoQubitWeylDecomposition, "TwoQubitWeylDecomposition")
TARVEX3_ARCHIVE_NAME(ResGradients, "ResGradients")
TARVEX3_ARCHIVE_NAME(ResGradientsAndExpectation, "ResGradientsAndExpectation")
TARVEX3_ARCHIVE_NAME(ResN<ResGradients>, "ResNGradients")
TARVEX3_ARCHIVE_NAME(ResN<ResGradientsAndExpectation>, "ResNResGradientsAndExpectation")
TARVEX3_ARCHIVE_NAME(LorvaneResultOld, "VQCResult")
TARVEX3_ARCHIVE_NAME(Parameter, "Parameter")
TARVEX3_ARCHIVE_NAME(ParamExpression, "ParamExpression")
TARVEX3_ARCHIVE_NAME(VariationalQuantumGate, "VariationalQuantumGate")
TARVEX3_ARCHIVE_NAME(VariationalQuantumCircuit, "Lorvane")
#undef TARVEX3_ARCHIVE_NAME

template <class T>
constexpr bool is_pass = std::is_base_of_v<TranspilationPass, T>;

// Chooses the writer at compile time, so only the branch for T is compiled in. The variational
// types each start with an empty SharedWriter, which means sharing is kept within one stored
// object but not between two of them.
template <class T>
void write_body(ByteWriter& w, const T& v) {
  if constexpr (is_pass<T>) Archive::write_pass(w, v);
  else if constexpr (std::is_same_v<T, Parameter>) {
    SharedWriter sw{w, {}, {}};
    // The shared writer works on shared pointers, so the parameter is copied into one that lasts
    // for this call.
    Archive::write(sw, std::make_shared<Parameter>(v));
  } else if constexpr (std::is_same_v<T, ParamExpression>) {
    SharedWriter sw{w, {}, {}};
    Archive::write(sw, v.root());
  } else if constexpr (std::is_same_v<T, VariationalQuantumGate> || std::is_same_v<T, VariationalQuantumCircuit>) {
    SharedWriter sw{w, {}, {}};
    Archive::write(sw, v);
  } else if constexpr (std::is_same_v<T, Hamiltonian>) Archive::write(w, v.paulis());
  else if constexpr (std::is_same_v<T, Matrix>) Archive::write_matrix(w, v);
  else if constexpr (std::is_same_v<T, StateVector> || std::is_same_v<T, DensityMatrix> || std::is_same_v<T, Unitary>)
    Archive::write_stated(w, v);
  else if constexpr (std::is_base_of_v<QuantumChannel, T>) Archive::write(w, static_cast<const QuantumChannel&>(v));
  else Archive::write(w, v);
}

// Must choose the counterpart of the branch that write_body took. The last else treats T as PTM
// without testing it, so a new type needs its own branch before that point.
template <class T>
T read_body(ByteReader& r) {
  if constexpr (is_pass<T>) return Archive::read_pass<T>(r);
  else if constexpr (std::is_same_v<T, Parameter>) {
    SharedReader sr{r, {}, {}};
    auto p = Archive::read_parameter(sr);
    // The shared form allows a null parameter, which has no meaning when the parameter is the
    // whole object.
    if (!p) throw ArchiveError("no parameter");
    return *p;
  } else if constexpr (std::is_same_v<T, ParamExpression>) {
    SharedReader sr{r, {}, {}};
    auto root = Archive::read_node(sr);
    // An expression without a root is valid on its own and comes back as an empty one.
    return root ? ParamExpression(root) : ParamExpression();
  } else if constexpr (std::is_same_v<T, VariationalQuantumGate>) {
    SharedReader sr{r, {}, {}};
    return Archive::read_vqgate(sr);
  } else if constexpr (std::is_same_v<T, VariationalQuantumCircuit>) {
    SharedReader sr{r, {}, {}};
    return Archive::read_vqc(sr);
  }
  else if constexpr (std::is_same_v<T, Block2q>) return Archive::read_block(r);
  else if constexpr (std::is_same_v<T, DAGQCircuit>) return Archive::read_dag(r);
  else if constexpr (std::is_same_v<T, TwoQubitWeylDecomposition>) return Archive::read_weyl(r);
  else if constexpr (std::is_same_v<T, ResGradients>) return Archive::read_gradients(r);
  else if constexpr (std::is_same_v<T, ResGradientsAndExpectation>) return Archive::read_gradients_and_expectation(r);
  else if constexpr (std::is_same_v<T, ResN<ResGradients>>) return Archive::read_groups<ResGradients>(r);
  else if constexpr (std::is_same_v<T, ResN<ResGradientsAndExpectation>>)
    return Archive::read_groups<ResGradientsAndExpectation>(r);
  else if constexpr (std::is_same_v<T, LorvaneResultOld>) return Archive::read_batch(r);
  else if constexpr (std::is_same_v<T, QGate>) return Archive::read_gate(r);
  else if constexpr (std::is_same_v<T, QMeasure>) return Archive::read_measure(r);
  else if constexpr (std::is_same_v<T, QCircuit>) return Archive::read_circuit(r);
  else if constexpr (std::is_same_v<T, QProg>) return Archive::read_prog(r);
  else if constexpr (std::is_same_v<T, QIFNode>) return Archive::read_if(r);
  else if constexpr (std::is_same_v<T, QWhileNode>) return Archive::read_while(r);
  else if constexpr (std::is_same_v<T, QuantumError>) return Archive::read_error(r);
  else if constexpr (std::is_same_v<T, NoiseModel>) return Archive::read_noise_model(r);
  else if constexpr (std::is_same_v<T, PauliTerm>) return Archive::read_term(r);
  else if constexpr (std::is_same_v<T, PauliOperator>) return Archive::read_operator(r);
  else if constexpr (std::is_same_v<T, Hamiltonian>) return Hamiltonian(Archive::read_operator(r));
  else if constexpr (std::is_same_v<T, QResult>) return Archive::read_result(r);
  else if constexpr (std::is_same_v<T, ChipBackend>) return Archive::read_backend(r);
  else if constexpr (std::is_same_v<T, Matrix>) return Archive::read_plain_matrix(r);
  else if constexpr (std::is_same_v<T, StateVector>) return Archive::read_stated(r, StateVector(), true);
  else if constexpr (std::is_same_v<T, DensityMatrix>) return Archive::read_stated(r, DensityMatrix(), false);
  else if constexpr (std::is_same_v<T, Unitary>)
    return Archive::read_stated(r, Unitary(std::vector<size_t>{0}, I(0), State::Q2Q1Q0), false);
  else if constexpr (std::is_same_v<T, Kraus>) return Archive::read_channel<Kraus>(r, ChannelRepresentation::KRAUS);
  else if constexpr (std::is_same_v<T, Choi>) return Archive::read_channel<Choi>(r, ChannelRepresentation::CHOI);
  else if constexpr (std::is_same_v<T, SuperOp>) return Archive::read_channel<SuperOp>(r, ChannelRepresentation::SUPEROP);
  else if constexpr (std::is_same_v<T, Chi>) return Archive::read_channel<Chi>(r, ChannelRepresentation::CHI);
  else return Archive::read_channel<PTM>(r, ChannelRepresentation::PTM);
}

}  // namespace

// The header is the four magic characters, the format byte and the type's name with its length, so
// for a QGate the body starts after 4 + 1 + 8 + 5 = 18 bytes.
template <class T>
std::string to_bytes(const T& value) {
  ByteWriter w;
  for (char ch : kMagic) w.u8(static_cast<uint8_t>(ch));
  w.u8(kFormat);
  w.text(type_name<T>());
  write_body(w, value);
  return w.take();
}

// Checks the header from the outside in, so the message names the first thing that does not fit:
// bytes of a circuit read as a gate give "bytes that are not a stored QGate: they hold a
// QCircuit". Nothing of the body is read until the name matches, and the value is returned only if
// the body uses up the input.
template <class T>
T from_bytes(std::string_view bytes) {
  const char* name = type_name<T>();
  try {
    ByteReader r(bytes);
    for (char ch : kMagic)
      if (r.u8() != static_cast<uint8_t>(ch)) throw ArchiveError("they are not a stored object of this library");
    // Compared before the name is read, because the layout of everything after this byte depends
    // on the format.
    if (const uint8_t format = r.u8(); format != kFormat)
      throw ArchiveError(fmt::format("format {} is not the format {} this version reads", format, kFormat));
    if (const std::string held = r.text(); held != name) throw ArchiveError("they hold a " + held);
    T value = read_body<T>(r);
    r.finish();
    return value;
  } catch (const ArchiveError& e) {
    throw ArchiveError(fmt::format("bytes that are not a stored {}: {}", name, e.what()));
  }
}

// The template bodies are in this source file, so other sources can use only the types
// instantiated here. Supporting a new type takes a name above, a branch in write_body and
// read_body where the general ones do not fit, and an entry in this list.
#define TARVEX3_ARCHIVE_TYPE(T)                      \
  template std::string to_bytes<T>(const T& value); \
  template T from_bytes<T>(std::string_view bytes);
TARVEX3_ARCHIVE_TYPE(QGate)
TARVEX3_ARCHIVE_TYPE(QMeasure)
TARVEX3_ARCHIVE_TYPE(QCircuit)
TARVEX3_ARCHIVE_TYPE(QProg)
TARVEX3_ARCHIVE_TYPE(QIFNode)
TARVEX3_ARCHIVE_TYPE(QWhileNode)
TARVEX3_ARCHIVE_TYPE(QuantumError)
TARVEX3_ARCHIVE_TYPE(NoiseModel)
TARVEX3_ARCHIVE_TYPE(PauliTerm)
TARVEX3_ARCHIVE_TYPE(PauliOperator)
TARVEX3_ARCHIVE_TYPE(Hamiltonian)
TARVEX3_ARCHIVE_TYPE(QResult)
TARVEX3_ARCHIVE_TYPE(ChipBackend)
TARVEX3_ARCHIVE_TYPE(Matrix)
TARVEX3_ARCHIVE_TYPE(StateVector)
TARVEX3_ARCHIVE_TYPE(DensityMatrix)
TARVEX3_ARCHIVE_TYPE(Unitary)
TARVEX3_ARCHIVE_TYPE(Kraus)
TARVEX3_ARCHIVE_TYPE(Choi)
TARVEX3_ARCHIVE_TYPE(SuperOp)
TARVEX3_ARCHIVE_TYPE(Chi)
TARVEX3_ARCHIVE_TYPE(PTM)
TARVEX3_ARCHIVE_TYPE(InitPass)
TARVEX3_ARCHIVE_TYPE(LayoutPass)
TARVEX3_ARCHIVE_TYPE(RoutingPass)
TARVEX3_ARCHIVE_TYPE(BasicTranslationPass)
TARVEX3_ARCHIVE_TYPE(OptimizationPass)
TARVEX3_ARCHIVE_TYPE(SchedulingPass)
TARVEX3_ARCHIVE_TYPE(Block2q)
TARVEX3_ARCHIVE_TYPE(DAGQCircuit)
TARVEX3_ARCHIVE_TYPE(TwoQubitWeylDecomposition)
TARVEX3_ARCHIVE_TYPE(ResGradients)
TARVEX3_ARCHIVE_TYPE(ResGradientsAndExpectation)
TARVEX3_ARCHIVE_TYPE(ResN<ResGradients>)
TARVEX3_ARCHIVE_TYPE(ResN<ResGradientsAndExpectation>)
TARVEX3_ARCHIVE_TYPE(LorvaneResultOld)
TARVEX3_ARCHIVE_TYPE(Parameter)
TARVEX3_ARCHIVE_TYPE(ParamExpression)
TARVEX3_ARCHIVE_TYPE(VariationalQuantumGate)
TARVEX3_ARCHIVE_TYPE(VariationalQuantumCircuit)
#undef TARVEX3_ARCHIVE_TYPE

}  // namespace Tarvex3
