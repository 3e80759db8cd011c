/*
 * Builds, evaluates and differentiates formulas for gate angles, held as graphs of sums, products,
 * scaled terms, constants and variables in which one node may serve several others. Variable
 * leaves read their values from a Parameter and add their derivatives back into it. Evaluation,
 * gradients and copies rest on post_order, which puts operands ahead of their users, and explicit
 * stacks keep a long chain of operations from exhausting the call stack. ParamExpression is the
 * handle: its operators build new roots over the existing nodes without copying them. Gradients
 * add up across calls until the parameter's entries are zeroed.
 */
#include "variational/ParamExpression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "Core/Utilities/Validation.h"

namespace Tarvex3 {
namespace VQCParamSystem {

namespace {

// Above this many leaf occurrences a text would be built from a heavily shared DAG
// whose written form grows exponentially; refuse instead of exhausting memory.
constexpr double kMaxTextTerms = 1e7;

// The stream's default precision keeps six significant digits, so 0.12345678 comes out as
// 0.123457. The text is for reading and does not restore the exact number.
std::string number_text(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Every node reachable from root, each once, operands before the nodes using them (the
// root last), with the places of each node's operands in that order. Node is const for
// walks that only read.
template <class Node>
struct Walk {
  std::vector<Node*> order;
  std::vector<std::array<size_t, 2>> operands;  // operands[i][j]: where operand j of order[i] is
};

// Depth-first walk with its own stack, linear in nodes and links however often a node is shared.
// For x*x + x built on a single x node, order is {x, product, sum} and operands is {0,0} for the
// product and {1,0} for the sum. The graph must have no cycle: an operand's place is read when its
// user is popped, and only then is it certain to be final.
template <class Node>
Walk<Node> post_order(Node* root) {
  // A node's place, written when it is done; the map's values stay where they are while
  // it grows, so a frame keeps pointers to its operands' places.
  std::unordered_map<const ParamExpressionInterface*, size_t> place;
  // `next` is the operand to enter next. Once it reaches child_count it is also the number of
  // valid entries in operand_places, which is how the closing loop uses it.
  struct Frame {
    Node* node;
    size_t next;
    size_t* place;
    std::array<size_t*, 2> operand_places;
  };
  // Room for the angles that gates hold (a few nodes) without growing.
  constexpr size_t kTypical = 16;
  place.reserve(kTypical);
  Walk<Node> w;
  w.order.reserve(kTypical);
  w.operands.reserve(kTypical);
  std::vector<Frame> stack;
  stack.reserve(kTypical);
  stack.push_back({root, 0, &place.emplace(root, 0).first->second, {}});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.node->child_count()) {
      Node* c = top.node->child(top.next);
      const auto [it, fresh] = place.try_emplace(c, 0);
      top.operand_places[top.next++] = &it->second;
      // An operand already in the map was reached by another path and is not entered again. The
      // push may move the frames and leave `top` dangling, so it has to stay the last thing done
      // with this frame.
      if (fresh) stack.push_back({c, 0, &it->second, {}});
    } else {
      *top.place = w.order.size();
      w.order.push_back(top.node);
      std::array<size_t, 2> operands{};
      for (size_t j = 0; j < top.next; ++j) operands[j] = *top.operand_places[j];
      w.operands.push_back(operands);
      stack.pop_back();
    }
  }
  return w;
}

}  // namespace

// ----------------------------------------------------------- placeholder, variable

ParamPlaceholder ParamPlaceholder::another_object(std::shared_ptr<Parameter> p,
                                                  const std::unordered_map<size_t, size_t>& positions) const {
  // `positions` maps an element's old position to its new one; at() throws std::out_of_range for a
  // position the map lacks.
  return {std::move(p), positions.at(pos)};
}

Variable::Variable(const ParamPlaceholder& placeholder) : parameter(placeholder.parameter), pos(placeholder.pos) {}

// A Variable can be built around an empty parameter pointer. The gap shows only here, at first
// use, and the message names the operation that needed the parameter.
const Parameter& Variable::checked(const char* operation) const {
  if (!parameter)
    throw std::runtime_error(std::string("VQCParamSystem::Variable::") + operation + " : parameter should be set.");
  return *parameter;
}

double Variable::get_val() const { return checked("get_val").val_at(pos); }

// Prefers the element's label and otherwise writes its indices: position 5 in dims [2,3] becomes
// "Param([1,2])". A position outside the parameter has no indices and gives "Param([])".
std::string Variable::get_name() const {
  const Parameter& p = checked("get_name");
  std::string label = p.label_of_element_at(pos);
  if (!label.empty()) return label;
  std::string text = "Param([";
  const std::vector<size_t> idx = p.Nd_idx(pos);
  for (size_t i = 0; i < idx.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(idx[i]);
  }
  return text + "])";
}

void Variable::set_zero_gradient() {
  // Called only for its throw: it returns a const reference, so the write goes through the shared
  // pointer itself.
  checked("set_zero_gradient");
  parameter->set_gradient_zero(pos);
}

void Variable::accumulate_gradient(double g) {
  checked("accumulate_gradient");
  parameter->collect_gradient(pos, g);
}

double Variable::get_gradient() const { return checked("get_gradient").gradient_at(pos); }

Variable Variable::another_object(std::shared_ptr<Parameter> p,
                                  const std::unordered_map<size_t, size_t>& positions) const {
  return Variable(ParamPlaceholder{std::move(p), positions.at(pos)});
}

// ------------------------------------------------------------------- node base

ParamExpressionInterface::~ParamExpressionInterface() = default;

// m_type decides how many operands a node has, and every cast in this file relies on it matching
// the real class. A new node kind that is missing from the switches falls into their default
// branches and is handled as a constant leaf.
size_t ParamExpressionInterface::child_count() const {
  switch (m_type) {
    case ADD_EXPRESSION:
    case MUL_EXPRESSION:
      return 2;
    case SCALAR_MUL_EXPRESSION:
      return 1;
    default:
      return 0;
  }
}

// The index is not range-checked: any nonzero i gives the right operand of a sum or product, and a
// scaled node ignores i. Callers stay below child_count. The pointer is borrowed; the node keeps
// ownership.
ParamExpressionInterface* ParamExpressionInterface::child(size_t i) const {
  switch (m_type) {
    case ADD_EXPRESSION: {
      auto* n = static_cast<const AddParamExpression*>(this);
      return (i ? n->m_right : n->m_left).get();
    }
    case MUL_EXPRESSION: {
      auto* n = static_cast<const MulParamExpression*>(this);
      return (i ? n->m_right : n->m_left).get();
    }
    case SCALAR_MUL_EXPRESSION:
      return static_cast<const ScalarMulParamExpression*>(this)->m_operand.get();
    default:
      return nullptr;
  }
}

// Combines the values stored in the operands without refreshing them, so the result is right only
// if they were evaluated first. Callers ensure that by going through post_order.
void ParamExpressionInterface::evaluate_local() {
  switch (m_type) {
    case ADD_EXPRESSION:
      m_value = child(0)->m_value + child(1)->m_value;
      break;
    case MUL_EXPRESSION:
      m_value = child(0)->m_value * child(1)->m_value;
      break;
    case SCALAR_MUL_EXPRESSION:
      m_value = static_cast<const ScalarMulParamExpression*>(this)->m_scalar * child(0)->m_value;
      break;
    case VARIABLE_EXPRESSION:
      m_value = static_cast<const VariableParamExpression*>(this)->placeholder()->get_val();
      break;
    default:
      break;  // a constant keeps its value
  }
}

void ParamExpressionInterface::calculate_expression_val() {
  // A leaf needs no walk, which spares the map and vectors for the plain one-variable angle.
  if (child_count() == 0) {
    evaluate_local();
    return;
  }
  for (ParamExpressionInterface* n : post_order(this).order) n->evaluate_local();
}

// Reverse-mode differentiation: g is the derivative of some outer quantity by this expression, and
// each variable's parameter element receives g times the derivative of the expression by that
// variable. The chain rule is applied once per node, so sharing does not multiply the work.
// Contributions are added to what the parameter already holds.
void ParamExpressionInterface::calculate_gradient_val(double g) {
  if (m_type == VARIABLE_EXPRESSION) {
    static_cast<VariableParamExpression*>(this)->placeholder()->accumulate_gradient(g);
    return;
  }
  if (m_type == CONSTANT_EXPRESSION) return;
  const Walk<ParamExpressionInterface> w = post_order(this);
  // Products need the values of their operands; one evaluation serves all of them.
  const bool has_product = std::any_of(w.order.begin(), w.order.end(),
                                       [](const ParamExpressionInterface* n) { return n->m_type == MUL_EXPRESSION; });
  // Sums and scaled terms have derivatives that do not depend on values, so without a product the
  // stored values are left as they were. This call is therefore no substitute for
  // calculate_expression_val.
  if (has_product)
    for (ParamExpressionInterface* n : w.order) n->evaluate_local();
  // adjoint[i]: the derivative by the value of order[i], complete once every node using
  // it has passed its share on. Reverse post-order visits a node only after all of them.
  std::vector<double> adjoint(w.order.size(), 0.0);
  adjoint.back() = g;
  for (size_t i = w.order.size(); i-- > 0;) {
    ParamExpressionInterface* n = w.order[i];
    const std::array<size_t, 2>& operand = w.operands[i];
    const double a = adjoint[i];
    switch (n->m_type) {
      case ADD_EXPRESSION:
        adjoint[operand[0]] += a;
        adjoint[operand[1]] += a;
        break;
      case MUL_EXPRESSION:
        // Both updates must add rather than assign, because the operands may be one node. For x*x
        // with x = 3 and a = 1, the single slot of x collects 3 + 3 = 6, which is 2x.
        adjoint[operand[1]] += a * n->child(0)->m_value;
        adjoint[operand[0]] += a * n->child(1)->m_value;
        break;
      case SCALAR_MUL_EXPRESSION:
        adjoint[operand[0]] += a * static_cast<const ScalarMulParamExpression*>(n)->m_scalar;
        break;
      case VARIABLE_EXPRESSION:
        static_cast<VariableParamExpression*>(n)->placeholder()->accumulate_gradient(a);
        break;
      default:
        break;
    }
  }
}

std::string ParamExpressionInterface::to_string() const {
  if (child_count() > 0) {
    // Written size first: the leaves of the expanded tree below each node.
    const Walk<const ParamExpressionInterface> w = post_order(this);
    // Leaves count 1 and a sum or product adds up its two sides, so adding an expression to itself
    // 23 times over gives 8388608 terms and passes, while a 24th doubling gives 16777216 and is
    // refused. Doubles are used because such counts can outgrow any integer type; even infinity
    // still compares above the limit.
    std::vector<double> terms(w.order.size(), 1.0);
    for (size_t i = 0; i < w.order.size(); ++i) {
      const ParamExpressionInterface* n = w.order[i];
      if (n->child_count() == 2) terms[i] = terms[w.operands[i][0]] + terms[w.operands[i][1]];
      if (n->child_count() == 1) terms[i] = terms[w.operands[i][0]];
    }
    if (terms.back() > kMaxTextTerms)
      throw std::length_error("ParamExpression::to_string : the text would hold more than 10000000 terms");
  }
  std::string out;
  struct Item {
    const ParamExpressionInterface* node;
    const char* literal;
  };
  // Pieces are pushed in reverse of reading order, since the last one pushed is written first.
  // Fixed text and nodes share the stack so that a "+" or ")" comes out after the whole operand
  // before it.
  std::vector<Item> stack{{this, nullptr}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.literal) {
      out += item.literal;
      continue;
    }
    const ParamExpressionInterface* n = item.node;
    switch (n->m_type) {
      case ADD_EXPRESSION:
        // Sums bring their own parentheses, so a product can join its operands with a bare "*" and
        // still read correctly, as in (a+b)*c.
        out += "(";
        stack.push_back({nullptr, ")"});
        stack.push_back({n->child(1), nullptr});
        stack.push_back({nullptr, "+"});
        stack.push_back({n->child(0), nullptr});
        break;
      case MUL_EXPRESSION:
        stack.push_back({n->child(1), nullptr});
        stack.push_back({nullptr, "*"});
        stack.push_back({n->child(0), nullptr});
        break;
      case SCALAR_MUL_EXPRESSION:
        out += number_text(static_cast<const ScalarMulParamExpression*>(n)->m_scalar);
        out += "*";
        stack.push_back({n->child(0), nullptr});
        break;
      case VARIABLE_EXPRESSION:
        out += static_cast<const VariableParamExpression*>(n)->placeholder()->get_name();
        break;
      default:
        out += number_text(n->m_value);
    }
  }
  return out;
}

// Rebuilds the graph on parameter p, moving each variable through `positions`. Every node is
// copied once, so an operand shared in the source is shared in the copy too. Variable sets are not
// carried over: the copy gathers its own on first request, without extras merged into the source.
std::shared_ptr<ParamExpressionInterface> ParamExpressionInterface::another_object_pointer(
    std::shared_ptr<Parameter> p, const std::unordered_map<size_t, size_t>& positions) const {
  const Walk<const ParamExpressionInterface> w = post_order(this);
  // copies[i]: the copy of order[i]; operands are copied before the nodes using them.
  std::vector<std::shared_ptr<ParamExpressionInterface>> copies(w.order.size());
  for (size_t i = 0; i < w.order.size(); ++i) {
    const ParamExpressionInterface* n = w.order[i];
    const auto copy_of = [&](size_t operand) { return copies[w.operands[i][operand]]; };
    switch (n->m_type) {
      case ADD_EXPRESSION:
        copies[i] = std::make_shared<AddParamExpression>(copy_of(0), copy_of(1));
        break;
      case MUL_EXPRESSION:
        copies[i] = std::make_shared<MulParamExpression>(copy_of(0), copy_of(1));
        break;
      case SCALAR_MUL_EXPRESSION:
        copies[i] = std::make_shared<ScalarMulParamExpression>(
            static_cast<const ScalarMulParamExpression*>(n)->m_scalar, copy_of(0));
        break;
      case VARIABLE_EXPRESSION: {
        const auto& v = *static_cast<const VariableParamExpression*>(n)->placeholder();
        copies[i] = std::make_shared<VariableParamExpression>(ParamPlaceholder{p, positions.at(v.pos)});
        break;
      }
      default:
        copies[i] = std::make_shared<ConstantFunctionParamExpression>(n->m_value);
    }
  }
  return copies.back();
}

// The set is gathered on the first call and kept, and callers get a reference to the stored one,
// so what they insert stays. Since it is not gathered again, variables merged into an operand
// afterwards do not reach a node whose set already exists.
VariableSet& ParamExpressionInterface::variables() {
  if (!m_variables) {
    auto set = std::make_unique<VariableSet>();
    if (m_type == VARIABLE_EXPRESSION) {
      set->insert(static_cast<VariableParamExpression*>(this)->placeholder());
    } else if (child_count() > 0) {
      for (ParamExpressionInterface* n : post_order(this).order) {
        if (n->m_type == VARIABLE_EXPRESSION) set->insert(static_cast<VariableParamExpression*>(n)->placeholder());
        // A set built earlier below (possibly with merged extras) is reused as it is.
        else if (n != this && n->m_variables) set->insert(n->m_variables->begin(), n->m_variables->end());
      }
    }
    m_variables = std::move(set);
  }
  return *m_variables;
}

// An expression without a parameter takes over the other's. Once it has one, a non-constant
// partner must use the same object, whereas a constant is accepted whatever parameter it carries.
void ParamExpressionInterface::check_joinable(const ParamExpressionInterface& other) {
  if (!m_parameter) {
    m_parameter = other.m_parameter;
  } else if (!other.m_is_constant && other.m_parameter != m_parameter) {
    throw std::runtime_error("ParamExpressionInterface::collect_variables : parameters should be same");
  }
}

// Merges the other expression's variables and, if needed, its parameter into this node. The
// formula itself is unchanged, so values and gradients do not see the other expression.
void ParamExpressionInterface::collect_variables(std::shared_ptr<ParamExpressionInterface>& other) {
  if (!other) throw std::invalid_argument("ParamExpressionInterface::collect_variables : empty expression");
  check_joinable(*other);
  VariableSet& mine = variables();
  const VariableSet& theirs = other->variables();
  mine.insert(theirs.begin(), theirs.end());
}

// Takes a graph apart with a work list instead of nested destructors, whose recursion would grow
// with the depth of the formula. Each node popped here has its operands removed first, so its own
// destructor calls back with two empty pointers and returns at once.
void ParamExpressionInterface::release_operands(std::shared_ptr<ParamExpressionInterface>& a,
                                                std::shared_ptr<ParamExpressionInterface>& b) {
  std::vector<std::shared_ptr<ParamExpressionInterface>> pending;
  auto take = [&pending](std::shared_ptr<ParamExpressionInterface>& p) {
    // Only the last owner takes a node apart; otherwise just this reference is dropped. In x + x
    // both members point to one node: the first take sees a count of at least 2 and lets go, and
    // the second may then find 1 and queue it.
    if (p && p.use_count() == 1) pending.push_back(std::move(p));
    else p.reset();
  };
  take(a);
  take(b);
  while (!pending.empty()) {
    std::shared_ptr<ParamExpressionInterface> n = std::move(pending.back());
    pending.pop_back();
    switch (n->m_type) {
      case ADD_EXPRESSION: {
        auto* x = static_cast<AddParamExpression*>(n.get());
        take(x->m_left);
        take(x->m_right);
        break;
      }
      case MUL_EXPRESSION: {
        auto* x = static_cast<MulParamExpression*>(n.get());
        take(x->m_left);
        take(x->m_right);
        break;
      }
      case SCALAR_MUL_EXPRESSION:
        take(static_cast<ScalarMulParamExpression*>(n.get())->m_operand);
        break;
      default:
        break;
    }
    n.reset();  // its operands are gone already: no nested destruction
  }
}

// -------------------------------------------------------------- concrete nodes

namespace {
void require_operand(const std::shared_ptr<ParamExpressionInterface>& p, const char* cls) {
  if (!p) throw std::invalid_argument(std::string(cls) + " : empty operand");
}
}  // namespace

// Shared checks of the two-operand nodes, which also settle their parameter and constness. Two
// different parameters are refused here even if one operand is constant. An operand that is
// neither constant nor tied to a parameter fails in check_joinable when the other side has one,
// and is reported under the calling class's name.
void ParamExpressionInterface::join_operands(const std::shared_ptr<ParamExpressionInterface>& left,
                                             const std::shared_ptr<ParamExpressionInterface>& right,
                                             const std::string& cls) {
  require_operand(left, cls.c_str());
  require_operand(right, cls.c_str());
  if (left->parameter() && right->parameter() && left->parameter() != right->parameter())
    throw std::runtime_error(cls + " : left operand and right operand should have same parameter.");
  m_parameter = left->parameter() ? left->parameter() : right->parameter();
  try {
    check_joinable(*left);
    check_joinable(*right);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(cls + ": collect_variables failed");
  }
  m_is_constant = left->is_constant() && right->is_constant();
}

AddParamExpression::AddParamExpression(std::shared_ptr<ParamExpressionInterface> left,
                                       std::shared_ptr<ParamExpressionInterface> right)
    : ParamExpressionInterface(ADD_EXPRESSION) {
  join_operands(left, right, "AddParamExpression");
  // Moved in only after the checks, which still read both operands.
  m_left = std::move(left);
  m_right = std::move(right);
}

AddParamExpression::~AddParamExpression() { release_operands(m_left, m_right); }

MulParamExpression::MulParamExpression(std::shared_ptr<ParamExpressionInterface> left,
                                       std::shared_ptr<ParamExpressionInterface> right)
    : ParamExpressionInterface(MUL_EXPRESSION) {
  join_operands(left, right, "MulParamExpression");
  m_left = std::move(left);
  m_right = std::move(right);
}

MulParamExpression::~MulParamExpression() { release_operands(m_left, m_right); }

ScalarMulParamExpression::ScalarMulParamExpression(double scalar, std::shared_ptr<ParamExpressionInterface> operand)
    : ParamExpressionInterface(SCALAR_MUL_EXPRESSION), m_scalar(scalar) {
  require_operand(operand, "ScalarMulParamExpression");
  require_finite(scalar, "ParamExpression factor");
  m_parameter = operand->parameter();
  // A factor this close to zero marks the node constant although its operand may vary. The operand
  // and parameter stay attached, and evaluation still multiplies.
  m_is_constant = std::abs(scalar) < 1e-20 || operand->is_constant();
  m_operand = std::move(operand);
}

ScalarMulParamExpression::~ScalarMulParamExpression() {
  // release_operands takes two references, so the missing second operand is an empty pointer,
  // which it skips.
  std::shared_ptr<ParamExpressionInterface> none;
  release_operands(m_operand, none);
}

ConstantFunctionParamExpression::ConstantFunctionParamExpression(double value)
    : ParamExpressionInterface(CONSTANT_EXPRESSION) {
  require_finite(value, "ParamExpression constant");
  // Set once here, because evaluate_local leaves constants alone.
  m_value = value;
  m_is_constant = true;
}

// The Variable is held through a shared pointer because variable sets store the same pointer and
// may outlive this node.
VariableParamExpression::VariableParamExpression(const ParamPlaceholder& placeholder)
    : ParamExpressionInterface(VARIABLE_EXPRESSION), m_variable(std::make_shared<Variable>(placeholder)) {
  m_parameter = placeholder.parameter;
  m_is_constant = false;
}

// ---------------------------------------------------------------------- handle

ParamExpression::ParamExpression(double value) : m_root(std::make_shared<ConstantFunctionParamExpression>(value)) {}

ParamExpression::ParamExpression(const ParamPlaceholder& placeholder)
    : m_root(std::make_shared<VariableParamExpression>(placeholder)) {}

ParamExpression::ParamExpression(std::shared_ptr<ParamExpressionInterface> root) : m_root(std::move(root)) {}

// Gives mutable access from a const handle. Nodes are shared between expressions, so evaluating
// through one handle also updates the stored values that others see.
ParamExpressionInterface& ParamExpression::node() const {
  if (!m_root) throw std::runtime_error("ParamExpression : the expression is empty");
  return *m_root;
}

bool ParamExpression::is_constant() const { return node().is_constant(); }

// True only for a bare variable; even 1*x is a scaled node and gives false. An empty handle also
// gives false instead of throwing, and `out` is written only on success.
bool ParamExpression::is_variable(ParamPlaceholder& out) const {
  if (!m_root || m_root->type() != VARIABLE_EXPRESSION) return false;
  out = static_cast<VariableParamExpression&>(*m_root).placeholder()->placeholer();
  return true;
}

void ParamExpression::calculate_expression_val() { node().calculate_expression_val(); }
double ParamExpression::get_expression_val() const { return node().get_expression_val(); }
void ParamExpression::calculate_gradient_val(double g) { node().calculate_gradient_val(g); }
std::string ParamExpression::to_string() const { return node().to_string(); }

ParamExpression ParamExpression::operator+(const ParamExpression& other) const {
  // Called for the check alone, so an empty handle is reported as such before a node is built.
  node();
  other.node();
  return ParamExpression(std::make_shared<AddParamExpression>(m_root, other.m_root));
}

ParamExpression ParamExpression::operator+(double v) const {
  node();
  return ParamExpression(
      std::make_shared<AddParamExpression>(m_root, std::make_shared<ConstantFunctionParamExpression>(v)));
}

ParamExpression ParamExpression::operator*(const ParamExpression& other) const {
  node();
  other.node();
  return ParamExpression(std::make_shared<MulParamExpression>(m_root, other.m_root));
}

ParamExpression ParamExpression::operator*(double x) const {
  node();
  // A negligible factor drops the operand altogether: the result is a plain 0 with no variables. A
  // NaN factor compares false here and goes on to the scaled node's constructor.
  if (std::abs(x) < 1e-15) return ParamExpression(0.0);
  return ParamExpression(std::make_shared<ScalarMulParamExpression>(x, m_root));
}

std::shared_ptr<Parameter> ParamExpression::parameter() const { return node().parameter(); }
VariableSet& ParamExpression::variables() const { return node().variables(); }

ParamExpression ParamExpression::another_object(std::shared_ptr<Parameter> p,
                                                const std::unordered_map<size_t, size_t>& positions) const {
  return ParamExpression(node().another_object_pointer(std::move(p), positions));
}

}  // namespace VQCParamSystem
}  // namespace Tarvex3
