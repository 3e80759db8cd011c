// JSON instruction list of a program in a chip's native operations. Every gate goes into
// a numbered time slot; a slot lasts as long as its longest operation, and each gate is
// written with the start time of its slot. The list ends with the measured qubits and
// the total duration.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/QuantumCircuit/MeasuredQubits.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/Transpiler/ChipBackend.h"

namespace Tarvex3 {

namespace {

// The gate pointers refer to elements of the flattened operation list in to_instruction, so that
// list must outlive the slots and must not be resized. A group of -1 means that no group has been
// assigned.
struct Slot {
  GateType kind;
  std::vector<const QGate*> gates;  // in placement order
  int group = -1;
};

// Angle in degrees folded into [0, 360).
double degrees(double x) {
  // std::fmod keeps the sign of its first argument, so -π/2 arrives as -90 and needs the added
  // turn to become 270.
  double d = std::fmod(180 * x / kPi, 360);
  if (d < 0) d += 360;
  return d;
}

[[noreturn]] void fail(const std::string& message) { throw ArgumentError(message); }

// A qubit index plus the offset, as the 32-bit integer the list holds.
int qubit_number(size_t q, int offset) {
  // The sum is formed in 64 bits so that an overflow of int can be seen: 2147483647 with offset 1
  // is rejected. The separate test on q catches values too large for the signed cast.
  const long long v = static_cast<long long>(q) + offset;
  if (q > static_cast<size_t>(std::numeric_limits<int>::max()) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    fail("to_instruction: qubit " + std::to_string(q) + " with offset " + std::to_string(offset) +
         " does not fit the instruction format");
  return static_cast<int>(v);
}

// Returns parameter i after checking that it exists and is finite; gate_name only feeds the
// messages.
double parameter(const QGate& gate, size_t i, const char* gate_name) {
  const auto& p = gate.params_ref();
  if (p.size() <= i)
    fail(std::string("to_instruction: ") + gate_name + " gate has " + std::to_string(p.size()) +
         " parameters, needs " + std::to_string(i + 1));
  // A non-finite number has no JSON form: the writer would stop mid-document.
  if (!std::isfinite(p[i]))
    fail(std::string("to_instruction: ") + gate_name + " gate has a non-finite parameter");
  return p[i];
}

}  // namespace

std::optional<size_t> MeasuredQubits::first_measured(const QGate& gate) const {
  // A barrier only aligns counters and writes no entry, so it may follow a measurement.
  if (gate.gate_type() == GateType::BARRIER) return std::nullopt;
  for (size_t q : gate.qubits())
    if (m_qubits.count(q)) return q;
  return std::nullopt;
}

void MeasuredQubits::check(const QGate& gate, const std::string& who) const {
  if (const auto q = first_measured(gate))
    fail(who + ": gate " + gate.name() + " acts on qubit " + std::to_string(*q) +
         " after its measurement, but the instruction list measures every qubit at its end");
}

// Works in two passes: the first validates and places the gates, the second writes JSON. With
// separate set, RPHI and CZ never share a slot, and CZ gates of different pair groups are kept
// apart. A negative offset raises std::invalid_argument; the checks that go through fail raise
// ArgumentError.
std::string QProg::to_instruction(const ChipBackend& backend, int qubit_offset, bool separate) {
  // A negative offset would write negative qubit numbers into the list.
  if (qubit_offset < 0)
    throw std::invalid_argument("to_instruction: qubit_offset must not be negative, got " + std::to_string(qubit_offset));
  // Bodies of branch and loop programs would be laid out as if every one of them ran.
  if (m_kind != kPlain) fail("prog_to_instruction: The input prog contains operations other than QGate and QMeasure");

  // 1./2. The flattened operations, and one next-slot counter per qubit they use (an
  // empty program is a valid, empty schedule: just the closing Measure entry).
  update_qubits_cache();
  const std::vector<QProgOperation> ops = flatten_operations();
  // Qubits that are only measured are left out, because a measurement takes no slot and never asks
  // for a counter.
  std::vector<size_t> used;
  for (const auto& op : ops)
    if (const auto* gate = std::get_if<QGate>(&op))
      for (size_t q : gate->qubits()) used.push_back(q);
  const QubitNumbering number(std::move(used));
  std::vector<size_t> next(number.size(), 0);

  // 3. Scheduling.
  std::map<size_t, Slot> slots;
  std::map<size_t, int> durations;
  std::vector<std::pair<size_t, size_t>> measures;
  MeasuredQubits measured;
  // An existing slot is left as it is. The duration entry is created together with the slot, so
  // durations.at(t) finds it during output.
  auto open = [&](size_t t, GateType kind) {
    if (slots.find(t) == slots.end()) {
      slots.emplace(t, Slot{kind, {}, -1});
      durations[t] = 0;
    }
  };
  // Durations start at 0, so a negative value cannot shorten a slot.
  auto lengthen = [&](size_t t, int d) { durations[t] = std::max(durations[t], d); };
  // Returns a reference, so assigning to counter(q) advances that qubit.
  auto counter = [&](size_t q) -> size_t& { return next[number(q)]; };

  for (const auto& op : ops) {
    if (const auto* m = std::get_if<QMeasure>(&op)) {
      measures.emplace_back(m->get_qubit(), static_cast<size_t>(m->get_cbit()));
      measured.measured(m->get_qubit());
      continue;
    }
    const auto* gate = std::get_if<QGate>(&op);
    if (!gate) fail("prog_to_instruction: The input prog contains operations other than QGate and QMeasure");
    const std::vector<size_t> qs = gate->qubits();
    const GateType kind = gate->gate_type();
    const bool native = kind == GateType::RPHI || kind == GateType::CZ || kind == GateType::ECHO ||
                        kind == GateType::IDLE || kind == GateType::BARRIER;
    if (!native) fail("to_instruction: The prog contains QGate other than RPHI and CZ");
    // The entries name a gate's own qubits only: a control would be written as a target.
    if (!gate->controls_ref().empty() && kind != GateType::BARRIER)
      fail("to_instruction: gate " + gate->name() + " carries control qubits, which the instruction list cannot express");
    // CZ counts its qubits in its own case, and a BARRIER without qubits simply changes nothing.
    if (qs.empty() && (kind == GateType::RPHI || kind == GateType::ECHO || kind == GateType::IDLE))
      fail("to_instruction: gate " + gate->name() + " acts on no qubit");
    measured.check(*gate, "to_instruction");
    switch (kind) {
      case GateType::RPHI: {
        // Called only for the checks; the output pass reads both values again without testing
        // them.
        parameter(*gate, 0, "RPHI");
        parameter(*gate, 1, "RPHI");
        const size_t q = qs[0];
        size_t t = counter(q);
        if (separate) {
          while (slots.count(t) && slots.at(t).kind == GateType::CZ) t = counter(q) = counter(q) + 1;
          open(t, GateType::RPHI);
          // The slot may have been opened by ECHO or IDLE. Marking it as RPHI makes later CZ gates
          // avoid it.
          slots.at(t).kind = GateType::RPHI;
        } else {
          open(t, GateType::RPHI);
        }
        slots.at(t).gates.push_back(gate);
        lengthen(t, backend.rphi_time);
        counter(q) = t + 1;
        break;
      }
      case GateType::CZ: {
        if (qs.size() < 2) fail("to_instruction: CZ gate needs two qubits");
        size_t a = qs[0], b = qs[1];
        // Orders the pair for the lookup in qubit_pair_map by (smaller, larger). The written entry
        // still takes the qubits in the gate's own order.
        if (separate && a > b) std::swap(a, b);
        // Both qubits have to be free, so the later of the two counters decides.
        size_t t = std::max(counter(a), counter(b));
        if (separate) {
          const auto entry = backend.qubit_pair_map.find({a, b});
          const bool grouped = entry != backend.qubit_pair_map.end();
          // Skips RPHI slots and CZ slots of another group. If slot 3 holds RPHI, slot 4 holds CZ
          // of group 1 and slot 5 is unused, a pair of group 2 lands in slot 5. A pair missing
          // from the map skips only RPHI slots.
          while (slots.count(t) && (slots.at(t).kind == GateType::RPHI ||
                                    (slots.at(t).kind == GateType::CZ && grouped &&
                                     slots.at(t).group != entry->second))) {
            ++t;
            counter(a) = counter(b) = t;
          }
          open(t, GateType::CZ);
          if (grouped) slots.at(t).group = entry->second;
          slots.at(t).kind = GateType::CZ;
        } else {
          open(t, GateType::CZ);
        }
        slots.at(t).gates.push_back(gate);
        lengthen(t, backend.cz_time);
        counter(a) = counter(b) = t + 1;
        break;
      }
      case GateType::ECHO: {
        const size_t q = qs[0];
        const size_t t = counter(q);
        // ECHO and IDLE join whatever slot is next, even with separate set, and do not change the
        // kind of an existing one.
        open(t, GateType::ECHO);
        slots.at(t).gates.push_back(gate);
        lengthen(t, backend.echo_time);
        counter(q) = t + 1;
        break;
      }
      case GateType::IDLE: {
        const double p0 = parameter(*gate, 0, "IDLE");
        // Converting a double outside the int range is undefined, so the truncated value is tested
        // first. The fraction is dropped: 40.9 counts as 40.
        if (std::trunc(p0) < std::numeric_limits<int>::min() || std::trunc(p0) > std::numeric_limits<int>::max())
          fail("to_instruction: IDLE duration " + std::to_string(p0) + " does not fit the instruction format");
        const size_t q = qs[0];
        const size_t t = counter(q);
        open(t, GateType::IDLE);
        slots.at(t).gates.push_back(gate);
        lengthen(t, static_cast<int>(p0));
        counter(q) = t + 1;
        break;
      }
      case GateType::BARRIER: {
        // Raises the counters of the barrier's qubits to their maximum: 2 and 5 both become 5, so
        // later gates on them start no earlier than slot 5. No slot is used up.
        size_t m = 0;
        for (size_t q : qs) m = std::max(m, counter(q));
        for (size_t q : qs) counter(q) = m;
        break;
      }
      default:
        break;
    }
  }

  // 4.-6. Output.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // Kept in 64 bits so that check_time can notice a total beyond int before it is narrowed for the
  // next slot.
  long long time = 0;
  auto check_time = [&] {
    if (time > std::numeric_limits<int>::max()) fail("to_instruction: total duration does not fit the instruction format");
  };
  writer.StartArray();
  for (const auto& [t, slot] : slots) {
    const int now = static_cast<int>(time);
    for (const QGate* gate : slot.gates) {
      const std::vector<size_t> qs = gate->qubits();
      writer.StartObject();
      switch (gate->gate_type()) {
        case GateType::RPHI:
          writer.Key("RPhi");
          writer.StartArray();
          writer.Int(qubit_number(qs[0], qubit_offset));
          // phi comes before theta in the entry. Negating with 0.0 - theta turns a zero angle into
          // 0.0 instead of -0.0.
          writer.Double(degrees(gate->params_ref()[1]));
          // The adjoint of RPHI(theta, phi) is RPHI(-theta, phi); CZ, ECHO and IDLE are their own.
          writer.Double(degrees(gate->is_dagger() ? 0.0 - gate->params_ref()[0] : gate->params_ref()[0]));
          writer.Int(now);
          writer.EndArray();
          break;
        case GateType::CZ:
          writer.Key("CZ");
          writer.StartArray();
          writer.Int(qubit_number(qs[0], qubit_offset));
          writer.Int(qubit_number(qs[1], qubit_offset));
          writer.Int(now);
          writer.EndArray();
          break;
        case GateType::ECHO:
          writer.Key("ECHO");
          writer.StartArray();
          writer.Int(qubit_number(qs[0], qubit_offset));
          writer.Int(now);
          writer.EndArray();
          break;
        default:  // IDLE
          writer.Key("IDLE");
          writer.StartArray();
          writer.Int(qubit_number(qs[0], qubit_offset));
          writer.Int(static_cast<int>(gate->params_ref()[0]));
          writer.Int(now);
          writer.EndArray();
          break;
      }
      writer.EndObject();
    }
    // Added after the slot's gates are written, so they share one start time. A slot with
    // operations of 30 and 50 moves the next start by 50.
    time += durations.at(t);
    check_time();
  }

  // Orders by qubit, then by classical bit. The classical bits are not written, and a qubit
  // measured twice is listed twice.
  std::sort(measures.begin(), measures.end());
  writer.StartObject();
  writer.Key("Measure");
  writer.StartArray();
  writer.StartArray();
  for (const auto& [q, c] : measures) writer.Int(qubit_number(q, qubit_offset));
  writer.EndArray();
  writer.Int(static_cast<int>(time));
  writer.EndArray();
  writer.EndObject();
  writer.EndArray();
  if (!writer.IsComplete()) fail("to_instruction: the instruction list could not be written completely");

  // Set last, so a failure above leaves the earlier total in place.
  m_total_time = static_cast<size_t>(static_cast<long long>(static_cast<int>(time)));
  return buffer.GetString();
}

}  // namespace Tarvex3
