#pragma once
// Expression trees standing for the angles of variational gates: sums, products,
// products with a constant, constants and variable leaves naming one element of a
// Parameter. Trees evaluate from the bound values, pass a gradient to their leaves by
// the chain rule, print themselves and can be copied onto another Parameter.
//
// Nodes are shared, never copied, so a tree is really a DAG (`e = e + e` reuses one
// node twice). Every walk is iterative and visits each node once per call, so chains
// built in a Python loop (10^5 deep and more) neither overflow the stack nor blow up.
// A walk keeps its working records (marks, counts, adjoints) to itself: a node holds
// nothing but its structure, its variable set and the value of its last evaluation, so
// walks that only read (the text, a copy) change nothing that an evaluation running on
// another thread uses.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "variational/Parameter.h"

namespace Tarvex3 {
struct Archive;
namespace VQCParamSystem {

struct ParamPlaceholder {
  std::shared_ptr<Parameter> parameter;
  size_t pos = 0;

  ParamPlaceholder another_object(std::shared_ptr<Parameter> p,
                                  const std::unordered_map<size_t, size_t>& positions) const;
};

class Variable {
 public:
  Variable() = default;
  explicit Variable(const ParamPlaceholder& placeholder);

  double get_val() const;
  std::string get_name() const;
  void set_zero_gradient();
  void accumulate_gradient(double g);
  double get_gradient() const;
  ParamPlaceholder placeholer() const { return {parameter, pos}; }
  Variable another_object(std::shared_ptr<Parameter> p, const std::unordered_map<size_t, size_t>& positions) const;

  std::shared_ptr<Parameter> parameter;
  size_t pos = SIZE_MAX;

 private:
  const Parameter& checked(const char* operation) const;
};

using VariableSet = std::set<std::shared_ptr<Variable>>;

enum ParamExpressionType : unsigned int {
  ADD_EXPRESSION = 0,
  MUL_EXPRESSION = 1,
  SCALAR_MUL_EXPRESSION = 2,
  CONSTANT_EXPRESSION = 3,
  VARIABLE_EXPRESSION = 4,
};

class ParamExpressionInterface {
 public:
  virtual ~ParamExpressionInterface();
  ParamExpressionInterface(const ParamExpressionInterface&) = delete;
  ParamExpressionInterface& operator=(const ParamExpressionInterface&) = delete;

  /// Evaluates the subtree below this node, each node once, and stores every value.
  virtual void calculate_expression_val();
  /// Passes g (the derivative of the differentiated quantity by this node's value) to
  /// the leaves; evaluates the subtree first, as products need their operands' values.
  virtual void calculate_gradient_val(double g);
  virtual std::string to_string() const;
  /// The subtree rebuilt over p, leaf positions translated through positions
  /// (std::out_of_range for a position the map lacks). Shared nodes stay shared.
  virtual std::shared_ptr<ParamExpressionInterface> another_object_pointer(
      std::shared_ptr<Parameter> p, const std::unordered_map<size_t, size_t>& positions) const;

  unsigned int type() const { return m_type; }
  bool is_constant() const { return m_is_constant; }
  double get_expression_val() const { return m_value; }
  /// Every Variable below this node, each object once. Built on first use and kept:
  /// nodes never change after construction.
  VariableSet& variables();
  std::shared_ptr<Parameter> parameter() const { return m_parameter; }
  /// Checks that other may join this node (same Parameter unless other is constant)
  /// and merges other's variables into this node's set.
  void collect_variables(std::shared_ptr<ParamExpressionInterface>& other);

  /// Operands of this node (none for leaves and constants).
  size_t child_count() const;
  ParamExpressionInterface* child(size_t i) const;

 protected:
  friend struct ::Tarvex3::Archive;  // restores the value the last evaluation left
  explicit ParamExpressionInterface(unsigned int type) : m_type(type) {}
  /// Hands the owned operands of uniquely held nodes to a work list, so that a long
  /// chain is destroyed in a loop rather than by nested destructor calls.
  static void release_operands(std::shared_ptr<ParamExpressionInterface>& a,
                               std::shared_ptr<ParamExpressionInterface>& b);
  /// Checks and flags shared by sums and products (cls names the class in messages).
  void join_operands(const std::shared_ptr<ParamExpressionInterface>& left,
                     const std::shared_ptr<ParamExpressionInterface>& right, const std::string& cls);
  /// The parameter check of collect_variables without building any variable set.
  void check_joinable(const ParamExpressionInterface& other);

  unsigned int m_type;
  double m_value = 0.0;
  std::unique_ptr<VariableSet> m_variables;
  bool m_is_constant = false;
  std::shared_ptr<Parameter> m_parameter;

 private:
  /// Sets the value of one node from its operands' stored values.
  void evaluate_local();
};

class AddParamExpression : public ParamExpressionInterface {
 public:
  AddParamExpression(std::shared_ptr<ParamExpressionInterface> left, std::shared_ptr<ParamExpressionInterface> right);
  ~AddParamExpression() override;
  const std::shared_ptr<ParamExpressionInterface>& left() const { return m_left; }
  const std::shared_ptr<ParamExpressionInterface>& right() const { return m_right; }

 private:
  friend class ParamExpressionInterface;
  std::shared_ptr<ParamExpressionInterface> m_left, m_right;
};

class MulParamExpression : public ParamExpressionInterface {
 public:
  MulParamExpression(std::shared_ptr<ParamExpressionInterface> left, std::shared_ptr<ParamExpressionInterface> right);
  ~MulParamExpression() override;
  const std::shared_ptr<ParamExpressionInterface>& left() const { return m_left; }
  const std::shared_ptr<ParamExpressionInterface>& right() const { return m_right; }

 private:
  friend class ParamExpressionInterface;
  std::shared_ptr<ParamExpressionInterface> m_left, m_right;
};

class ScalarMulParamExpression : public ParamExpressionInterface {
 public:
  ScalarMulParamExpression(double scalar, std::shared_ptr<ParamExpressionInterface> operand);
  ~ScalarMulParamExpression() override;
  double scalar() const { return m_scalar; }
  const std::shared_ptr<ParamExpressionInterface>& operand() const { return m_operand; }

 private:
  friend class ParamExpressionInterface;
  double m_scalar;
  std::shared_ptr<ParamExpressionInterface> m_operand;
};

class ConstantFunctionParamExpression : public ParamExpressionInterface {
 public:
  explicit ConstantFunctionParamExpression(double value);
};

class VariableParamExpression : public ParamExpressionInterface {
 public:
  explicit VariableParamExpression(const ParamPlaceholder& placeholder);
  /// The leaf's Variable.
  std::shared_ptr<Variable> placeholder() const { return m_variable; }

 private:
  std::shared_ptr<Variable> m_variable;
};

/// Handle on the root of a tree; copies share the tree. A default handle is empty and
/// every operation on it but copying and assignment throws std::runtime_error.
class ParamExpression {
 public:
  ParamExpression() = default;
  explicit ParamExpression(double value);
  explicit ParamExpression(const ParamPlaceholder& placeholder);
  ParamExpression(const ParamExpression&) = default;
  ParamExpression& operator=(const ParamExpression&) = default;
  explicit ParamExpression(std::shared_ptr<ParamExpressionInterface> root);

  bool empty() const { return !m_root; }
  bool is_constant() const;
  /// True when the root is a variable leaf; out then receives its parameter and position.
  bool is_variable(ParamPlaceholder& out) const;
  void calculate_expression_val();
  double get_expression_val() const;
  void calculate_gradient_val(double g);
  std::string to_string() const;

  ParamExpression operator+(const ParamExpression& other) const;
  ParamExpression operator+(double v) const;
  ParamExpression operator*(const ParamExpression& other) const;
  /// |x| < 1e-15 gives the constant 0 (the expression is dropped).
  ParamExpression operator*(double x) const;

  std::shared_ptr<Parameter> parameter() const;
  VariableSet& variables() const;
  ParamExpression another_object(std::shared_ptr<Parameter> p,
                                 const std::unordered_map<size_t, size_t>& positions) const;
  const std::shared_ptr<ParamExpressionInterface>& root() const { return m_root; }

 private:
  ParamExpressionInterface& node() const;
  std::shared_ptr<ParamExpressionInterface> m_root;
};

}  // namespace VQCParamSystem
}  // namespace Tarvex3
