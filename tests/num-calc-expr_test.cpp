/*
 * Checks the expression evaluator that the calculator worksheet relies on. An evaluator is kept
 * and reused across calls, yet each call must see only the variables passed to it, whatever
 * earlier expressions assigned, declared or used up. Failures come back as an error with a kind:
 * Compile for text that cannot be compiled, Limit for loops or vectors beyond the budgets in
 * kLimits.
 */
#include "num-calc-expr.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ambertrove;

namespace {

constexpr ExprLimits kLimits{.workBudget = 2'000'000, .maxVectorElements = 1'000'000};

double valueOf(ExprEvaluator& ev, const std::string& text, const std::vector<ExprVariable>& vars) {
    const auto result = ev.evaluate(text, vars);
    EXPECT_TRUE(result.has_value()) << text << ": " << result.error().message;
    // A failed evaluation gives NaN, which equals nothing, so the caller's comparison fails too.
    // The error is read only when the check above has failed, because an expected that holds a
    // value has no error.
    return result.value_or(std::nan(""));
}

ExprError::Kind failureOf(ExprEvaluator& ev, const std::string& text,
                          const std::vector<ExprVariable>& vars = {}) {
    const auto result = ev.evaluate(text, vars);
    EXPECT_FALSE(result.has_value()) << text << " gave " << result.value_or(0);
    // An unexpected success is reported as Runtime, a kind that no test here asks for, so the
    // caller's check fails as well.
    return result ? ExprError::Kind::Runtime : result.error().kind;
}

TEST(ExprEvaluator, SeesExactlyTheVariablesOfEachCall) {
    ExprEvaluator ev(kLimits);
    EXPECT_EQ(valueOf(ev, "a * b + pi - pi", {{"a", 3}, {"b", 4}}), 12);
    // Values come from this call only, also after an expression assigned to a variable.
    EXPECT_EQ(valueOf(ev, "a := a + 100", {{"a", 3}, {"b", 4}}), 103);
    // The assignment above made its own result 103, but it must not change what this call is
    // given.
    EXPECT_EQ(valueOf(ev, "a", {{"a", 3}, {"b", 4}}), 3);
    EXPECT_EQ(valueOf(ev, "a + b + c", {{"a", 1}, {"b", 2}, {"c", 3}}), 6);
    // A name given before but not now is unknown again.
    EXPECT_EQ(failureOf(ev, "b", {{"a", 1}}), ExprError::Kind::Compile);
    EXPECT_EQ(valueOf(ev, "a", {{"a", 1}}), 1);
}

TEST(ExprEvaluator, RefusedNamesAreSkippedAndConstantsCanBeShadowed) {
    ExprEvaluator ev(kLimits);
    // A space, a keyword, a function's name, a leading digit and an empty name are each passed
    // over without failing the call. "ok" still gets its value and sin stays a function.
    const std::vector<ExprVariable> vars = {{"my var", 1}, {"for", 2}, {"sin", 3},
                                            {"2x", 4},     {"", 5},    {"ok", 6}};
    EXPECT_EQ(valueOf(ev, "ok + sin(0)", vars), 6);
    EXPECT_EQ(failureOf(ev, "my var", vars), ExprError::Kind::Compile);
    EXPECT_NEAR(valueOf(ev, "pi + epsilon * 0", {}), 3.141592653589793, 1e-15);
    EXPECT_TRUE(std::isinf(valueOf(ev, "inf", {})));
    EXPECT_EQ(valueOf(ev, "pi", {{"pi", 3}}), 3);
    EXPECT_EQ(valueOf(ev, "pi * 2", {{"pi", 3}, {"x", 1}}), 6);
    // The evaluator above had already used its constants; a new one shows that shadowing works on
    // the first call too.
    ExprEvaluator fresh(kLimits);
    EXPECT_EQ(valueOf(fresh, "inf", {{"inf", 7}}), 7);
}

TEST(ExprEvaluator, CompileFailuresCarryTheFixedText) {
    ExprEvaluator ev(kLimits);
    // Syntax errors, unknown names, missing arguments and a string result all end in the same
    // message.
    for (const char* text : {"", "1 +", "unknown", "(1", "1 2", "sin()", "'str'"}) {
        const auto result = ev.evaluate(text, {});
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().kind, ExprError::Kind::Compile) << text;
        EXPECT_EQ(result.error().message, "failed to compile the expression");
    }
}

TEST(ExprEvaluator, LoopsAndVectorsStayWithinTheBudget) {
    ExprEvaluator ev(kLimits);
    const std::vector<ExprVariable> vars = {{"x", 1}, {"n", 1e6}};
    EXPECT_EQ(failureOf(ev, "while (x > 0) { x += 1 }", vars), ExprError::Kind::Limit);
    EXPECT_EQ(failureOf(ev, "repeat x += 1 until (x < 0)", vars), ExprError::Kind::Limit);
    EXPECT_EQ(failureOf(ev,
                        "for (var i := 0; i < 1e15; i += 1) { for (var j := 0; j < 1e15; "
                        "j += 1) { for (var k := 0; k < 1e15; k += 1) { x += 1 } } }",
                        vars),
              ExprError::Kind::Limit);
    // A long body gets fewer iterations, vectors weigh on the loops that touch them.
    EXPECT_EQ(failureOf(ev, "var v[1000]; while (x > 0) { v += 1; x += 1 }", vars),
              ExprError::Kind::Limit);
    EXPECT_EQ(failureOf(ev, "var v[1e9]; v[0]", vars), ExprError::Kind::Limit);
    // Each vector is below the limit of 1,000,000 elements, but together they have 1,200,000: the
    // limit is on the sum.
    EXPECT_EQ(failureOf(ev, "var v[600000]; var w[600000]; v[0]", vars), ExprError::Kind::Limit);
    // The size is itself an expression that has to be worked out, and the comment after it must
    // not hide it.
    EXPECT_EQ(failureOf(ev, "var v[2^40] # big", vars), ExprError::Kind::Limit);
    // Budgets apply per call: the next one works as usual.
    EXPECT_EQ(valueOf(ev, "x + 1", vars), 2);
    // A comment that mentions a loop or a vector costs nothing.
    EXPECT_EQ(valueOf(ev, "for (var i := 0; i < n; i += 1) { x += 1 } # var v[1e9]; while", vars),
              1e6 + 1);
    // A vector below the limit may be used freely: 100,000 elements of 2 add up to 200,000.
    EXPECT_EQ(valueOf(ev, "var v[100000]; v += 2; sum(v)", vars), 200000);
}

} // namespace
