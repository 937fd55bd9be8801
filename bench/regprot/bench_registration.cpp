// Times one whole registration in memory (both sides, fresh key pairs, M1 to WSC_Done) and,
// in the same run, its floor: the bare Diffie-Hellman work that no registration can avoid
// (two key generations and two derivations, the peer's value not validated). Prints the
// floor, what taking the peer's value costs on its own (its range and subgroup check), and
// last "ratio: N.NN" of the registration to the floor with its goal beside it. The figure is
// reported, not enforced: a noisy machine must not fail a build on it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "BareFloor.h"
#include "RegHarness.h"
#include "inc/WscError.h"
#include "regprot/RegProt.h"

namespace {

const char kPin[] = "12345670";
// A whole registration, both sides, against the bare floor.
const double kGoal = 1.15;

void BM_Registration(benchmark::State& state) {
    for (auto _ : state) {
        regtest::CRegistration reg(false, kPin, kPin);
        regtest::Result r = reg.RunAll();
        if (!r.Ok()) {
            state.SkipWithError("registration failed");
            break;
        }
        benchmark::DoNotOptimize(reg.enrollee.emsk.GetBuf());
    }
}

// The floor: two key generations and two derivations, each side's key serving as the
// other's peer as it is, unchecked.
void BM_BareFloor(benchmark::State& state) {
    if (!benchfloor::GroupParams()) {
        state.SkipWithError("group parameters failed");
        return;
    }
    for (auto _ : state) {
        uint8 ab[WSC_PUBKEY_LEN];
        uint8 ba[WSC_PUBKEY_LEN];
        if (!benchfloor::Run(ab, ba)) {
            state.SkipWithError("Diffie-Hellman failed");
            break;
        }
        benchmark::DoNotOptimize(ab);
        benchmark::DoNotOptimize(ba);
    }
}

// Taking one peer's value as a registration does: its range and subgroup check and the key
// made of it.
void BM_PeerValueCheck(benchmark::State& state) {
    DhKeyPtr pair;
    CByteBuffer pub;
    if (CRegProt::MakeDhKeyPair(pair, pub) != RES_SUCCESS) {
        state.SkipWithError("key pair failed");
        return;
    }
    for (auto _ : state) {
        try {
            DhKeyPtr peer;
            CRegProt::MakeDhPeerKey(pub.GetBuf(), pub.GetLength(), peer);
            benchmark::DoNotOptimize(peer.get());
        } catch (...) {
            state.SkipWithError("peer value refused");
            break;
        }
    }
}

// Repetitions interleave (see main) and the fastest of each counts, so a busy machine slows
// them alike and the ratios stay put.
BENCHMARK(BM_Registration)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_BareFloor)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_PeerValueCheck)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(7);

// The console report, plus the best CPU time per iteration of each benchmark (seconds).
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, so a piped ratio line carries no escape codes.
    CRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            if (run.iterations <= 0) continue;
            double t = run.cpu_accumulated_time / static_cast<double>(run.iterations);  // seconds
            auto it = m_times.find(run.run_name.function_name);
            if (it == m_times.end() || t < it->second) m_times[run.run_name.function_name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    // A default in front, so the caller's own flags still win.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double registration = reporter.Time("BM_Registration");
    double floor = reporter.Time("BM_BareFloor");
    double check = reporter.Time("BM_PeerValueCheck");
    if (registration <= 0 || floor <= 0 || check <= 0) {
        fprintf(stderr, "every benchmark must run for the figures\n");
        return 1;
    }
    // Times are CPU seconds per iteration; they are printed only for scale.
    printf("floor (2 key generations, 2 derivations): %.3f ms\n", floor * 1e3);
    printf("peer-value check: %.1f us, %.3f of the floor\n", check * 1e6, check / floor);
    printf("ratio: %.2f (goal: at most %.2f)\n", registration / floor, kGoal);
    return 0;
}
