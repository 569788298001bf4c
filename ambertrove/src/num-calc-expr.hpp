#pragma once
// The calculator's expression evaluator: compiles one expression text against named double
// variables and evaluates it. The expression library stays behind this interface (it is slow to
// compile), so only num-calc-expr.cpp includes it.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ambertrove {

struct ExprError {
    enum class Kind {
        Compile, // syntax error, unknown name, name refused as a variable
        Limit,   // the expression would loop or allocate beyond what one line may use
        Runtime, // anything else that went wrong during evaluation
    };
    Kind kind = Kind::Compile;
    std::string message;
};

// A name and its value, as the worksheet's variable table holds them.
using ExprVariable = std::pair<std::string, double>;

// How much work one expression may do.
struct ExprLimits {
    // Loop iterations of a single loop in a short expression (up to 64 characters) without
    // vectors. Longer expressions and vectors get proportionally fewer, and each of k loops in
    // one expression gets the k-th root, so that nested loops together stay within the budget.
    std::uint64_t workBudget = 0;
    // Elements of all the vectors that one expression defines together.
    std::uint64_t maxVectorElements = 0;
};

// Evaluates expressions one at a time. Each call compiles its text afresh and sees the variables
// defined so far (plus the library's constants pi, epsilon and inf, its operators and functions);
// names that the library refuses as identifiers are skipped silently. Assignments inside an
// expression change nothing outside that call.
//
// A worksheet defines its variables one by one with set() and evaluates each line with
// evaluate(text): the cost of a call does not depend on how many variables there are. The other
// evaluate() takes the whole table for that one call instead.
//
// The work of one call is bounded by the limits: a loop that runs past its share of the budget
// ends the evaluation with a Limit error, and so do vector definitions beyond the limit.
class ExprEvaluator {
public:
    explicit ExprEvaluator(ExprLimits limits);
    ~ExprEvaluator();
    ExprEvaluator(const ExprEvaluator&) = delete;
    ExprEvaluator& operator=(const ExprEvaluator&) = delete;

    // Defines name, or gives it a new value, for the calls after this one.
    void set(const std::string& name, double value);
    // Sees the variables set so far.
    std::expected<double, ExprError> evaluate(const std::string& text);
    // Sees exactly the variables given: names set before but not given now are unknown.
    std::expected<double, ExprError> evaluate(const std::string& text,
                                              const std::vector<ExprVariable>& variables);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ambertrove
