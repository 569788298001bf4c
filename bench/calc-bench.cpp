// Times full evaluation passes of the calculator, as typing into the page causes one pass per
// keystroke. Two kinds of worksheet:
//   templates   200 lines: the ready-made templates repeated
//   N           N lines "vK = K*2+sqrt(K)", K = 1..N: one new name per line, so the table of
//               names grows with the worksheet
//
//   calc-bench --worksheet KIND   prints the worksheet (for the peer in bench-calc)
//   calc-bench KIND [RUNS]        prints "passes N cpu_median_ms M wall_median_ms M wall_min_ms M
//                                 lines L"
//
// CPU time of the evaluating thread is the figure to judge: on a busy machine the wall time also
// counts the time the thread waited for a core.
#include "num-calc.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace {

std::string templateWorksheet(int lines) {
    std::string out;
    int count = 0;
    while (count < lines) {
        for (const std::string& name : ambertrove::calcTemplateNames()) {
            const std::string text = ambertrove::calcTemplate(name);
            std::size_t start = 0;
            while (count < lines && start < text.size()) {
                const auto end = text.find('\n', start);
                out.append(text, start, end - start + 1);
                start = end + 1;
                ++count;
            }
        }
    }
    return out;
}

std::string growingWorksheet(int lines) {
    std::string out;
    for (int k = 1; k <= lines; ++k) {
        out += fmt::format("v{0} = {0}*2+sqrt({0})\n", k);
    }
    return out;
}

std::string worksheet(std::string_view kind) {
    if (kind == "templates") {
        return templateWorksheet(200);
    }
    return growingWorksheet(std::max(1, std::atoi(std::string(kind).c_str())));
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--worksheet") {
        std::fputs(worksheet(argv[2]).c_str(), stdout);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: calc-bench [--worksheet] templates|LINES [RUNS]\n");
        return 2;
    }
    const std::string sheet = worksheet(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

    std::size_t resultLines = 0;
    for (int i = 0; i < 3; ++i) { // warm-up
        const std::string result = ambertrove::doCalc(sheet);
        resultLines = static_cast<std::size_t>(std::count(result.begin(), result.end(), '\n'));
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const std::string result = ambertrove::doCalc(sheet);
        const auto end = std::chrono::steady_clock::now();
        cpu.push_back(threadCpuMs() - cpuStart);
        if (result.find("error") != std::string::npos) {
            std::fprintf(stderr, "calc-bench: a line failed:\n%s", result.c_str());
            return 1;
        }
        wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf("passes %d cpu_median_ms %.3f wall_median_ms %.3f wall_min_ms %.3f lines %zu\n",
                runs, median(cpu), median(wall), *std::min_element(wall.begin(), wall.end()),
                resultLines);
    return 0;
}
