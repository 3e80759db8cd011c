// Run results: keys, distributions from counts and from amplitudes.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "Core/QuantumMachine/QResult.h"
#include "Core/Utilities/Error.h"

using namespace Tarvex3;
using cd = std::complex<double>;

TEST(QResult, KeysPutTheHighestClassicalBitFirst) {
  QResult r;
  r.cbit_values = {{0, true}, {1, false}};
  r.record_shot();
  r.cbit_values = {{0, true}, {1, true}};
  r.record_shot();
  r.record_shot();
  EXPECT_EQ(r.shots, 3u);
  EXPECT_EQ(r.counts.at("01"), 1u);
  EXPECT_EQ(r.counts.at("11"), 2u);
  EXPECT_EQ(r.get_prob_list({}), (std::vector<double>{0, 1.0 / 3, 0, 2.0 / 3}));
  const auto dict = r.get_prob_dict({});
  EXPECT_DOUBLE_EQ(dict.at("11"), 2.0 / 3);
}

// On counts a list names classical bits: checked, and the counts marginalised onto it.
TEST(QResult, CountsMarginaliseOntoListedClassicalBits) {
  QResult r;
  for (auto [c0, c2, c5, times] : std::vector<std::tuple<bool, bool, bool, int>>{
           {true, false, true, 3}, {false, false, true, 1}, {true, true, false, 4}}) {
    r.cbit_values = {{0, c0}, {2, c2}, {5, c5}};
    for (int i = 0; i < times; ++i) r.record_shot();
  }
  EXPECT_EQ(r.get_prob_list({5}), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(r.get_prob_list({0, 2}), (std::vector<double>{1.0 / 8, 3.0 / 8, 0, 4.0 / 8}));
  const auto dict = r.get_prob_dict({5, 0});  // key: bit 0 first, bit 5 last
  EXPECT_EQ(dict, (std::map<std::string, double>{{"01", 1.0 / 8}, {"10", 4.0 / 8}, {"11", 3.0 / 8}}));
  testing::internal::CaptureStderr();
  for (const std::vector<size_t>& bad : {std::vector<size_t>{1}, {7}, {0, 7}})
    EXPECT_THROW(r.get_prob_dict(bad), std::runtime_error);
  // A bit listed twice is refused, as a qubit is.
  for (const std::vector<size_t>& twice : {std::vector<size_t>{0, 0}, {5, 2, 5}}) {
    EXPECT_THROW(r.get_prob_list(twice), ArgumentError);
    EXPECT_THROW(r.get_prob_dict(twice), ArgumentError);
  }
  testing::internal::GetCapturedStderr();
}

TEST(QResult, CountsOfDifferentKeyLengthsAllFit) {
  QResult r;
  r.cbit_values = {{0, true}};
  r.record_shot();
  r.cbit_values = {{0, true}, {2, true}};
  r.record_shot();
  r.cbit_values = {{0, true}, {2, false}};  // "01" reads as the same outcome as "1"
  r.record_shot();
  r.record_shot();
  const auto list = r.get_prob_list({});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_DOUBLE_EQ(list[1], 0.75);
  EXPECT_DOUBLE_EQ(list[3], 0.25);
}

TEST(QResult, MarginalsFromAmplitudes) {
  QResult r;
  r.state = {cd(0.1, 0), cd(0, 0.2), cd(0.3, 0), cd(0, std::sqrt(1 - 0.14))};
  r.qubit_indices = {0, 1};
  const double a0 = 0.01, a1 = 0.04, a2 = 0.09, a3 = 1 - 0.14;
  auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
  };
  near(r.get_prob_list({1}), {a0 + a1, a2 + a3});
  near(r.get_prob_list({1, 0}), {a0, a2, a1, a3});
  near(r.get_prob_list({}), {a0, a1, a2, a3});
  const auto dict = r.get_prob_dict({1, 0});
  std::vector<std::string> keys;
  std::vector<double> vals;
  for (const auto& [k, v] : dict) keys.push_back(k), vals.push_back(v);
  EXPECT_EQ(keys, (std::vector<std::string>{"00", "01", "10", "11"}));
  near(vals, {a0, a2, a1, a3});

  // An empty list reads every qubit of the state in both readings, whatever qubit_indices
  // says (a kept initial state can be wider than the program that ran).
  r.qubit_indices = {0};
  std::vector<double> whole;
  for (const auto& [k, v] : r.get_prob_dict({})) whole.push_back(v);
  near(whole, r.get_prob_list({}));
}

// Both readings of a result, by name.
const std::vector<std::pair<std::string, std::function<void(const QResult&, const std::vector<size_t>&)>>>
    kReadings = {{"get_prob_list", [](const QResult& r, const std::vector<size_t>& l) { r.get_prob_list(l); }},
                 {"get_prob_dict", [](const QResult& r, const std::vector<size_t>& l) { r.get_prob_dict(l); }}};

TEST(QResult, RefusesBadQubitLists) {
  QResult r;
  r.state = {1, 0, 0, 0};
  r.qubit_indices = {0, 1, 70};  // a run that failed before its pass, next to a smaller state
  for (const std::vector<size_t>& bad : std::vector<std::vector<size_t>>{{2}, {0, 2}, {1, 0, 3}}) {
    testing::internal::CaptureStderr();
    for (const auto& [name, read] : kReadings) {
      try {
        read(r, bad);
        ADD_FAILURE();
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.what(), name + ": qubit " + std::to_string(bad.back()) + " is out of range for 2 qubits");
      }
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reading_qubits "), std::string::npos);
  }
  // No amplitudes: MPSQVM keeps none past 16 qubits, and a result that no run filled has
  // none either; either is said whatever the list.
  r.state.clear();
  testing::internal::CaptureStderr();
  for (const std::vector<size_t>& list : {std::vector<size_t>{}, {0}}) {
    for (const QResult& read : {r, QResult()}) {
      const std::string want = read.qubit_indices.empty() ? "nothing has run yet" : "the result holds no amplitudes";
      for (const auto& [name, reading] : kReadings) {
        try {
          reading(read, list);
          ADD_FAILURE();
        } catch (const ArgumentError& e) {
          EXPECT_EQ(std::string(e.what()).rfind(name + ": " + want, 0), 0u) << e.what();
        }
      }
    }
  }
  testing::internal::GetCapturedStderr();
}

// Projectors that keep only the rounding residue of the gates applied leave no state: at
// or below no_state_norm the readings refuse; a kept probability far above it is read.
TEST(QResult, ARoundingResidueIsNoState) {
  QResult r;
  r.qubit_indices = {0};
  r.no_state_norm = 1e-29;
  for (double kept : {1e-32, 0.9e-29}) {
    r.state = {0, std::sqrt(kept)};
    testing::internal::CaptureStderr();
    EXPECT_THROW(r.get_prob_list({}), ArgumentError) << kept;
    EXPECT_THROW(r.get_prob_dict({0}), ArgumentError) << kept;
    testing::internal::GetCapturedStderr();
  }
  r.state = {0, 1e-12};
  EXPECT_EQ(r.get_prob_list({}), (std::vector<double>{0, 1}));
}

// The distribution a measurement draws from: a state that projectors left shorter than
// norm 1 reads normalised, every qubit listed once; one of norm zero has none.
TEST(QResult, ReadsTheNormalisedStateEachQubitOnce) {
  QResult r;
  r.qubit_indices = {0, 1};
  r.state = {0.5, 0, cd(0, 0.25), 0};  // squared norm 0.3125: |00> and |10> at 4:1
  EXPECT_EQ(r.get_prob_list({1}), (std::vector<double>{0.8, 0.2}));
  EXPECT_EQ(r.get_prob_list({}), (std::vector<double>{0.8, 0, 0.2, 0}));
  EXPECT_EQ(r.get_prob_dict({}), (std::map<std::string, double>{{"00", 0.8}, {"01", 0}, {"10", 0.2}, {"11", 0}}));
  testing::internal::CaptureStderr();
  for (const std::vector<size_t>& twice : {std::vector<size_t>{0, 0}, {1, 0, 1}}) {
    EXPECT_THROW(r.get_prob_list(twice), ArgumentError);
    EXPECT_THROW(r.get_prob_dict(twice), ArgumentError);
  }
  r.state = {0, 0, 0, 0};
  EXPECT_THROW(r.get_prob_list({0}), ArgumentError);
  EXPECT_THROW(r.get_prob_dict({}), ArgumentError);
  testing::internal::GetCapturedStderr();
}
