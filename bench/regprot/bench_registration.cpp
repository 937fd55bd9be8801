// Times one whole registration in memory (both sides, fresh key pairs, M1 to WSC_Done) and,
// in the same run, its floor: the Diffie-Hellman work alone (two key pairs, two shared
// secrets with the peer's value checked as the protocol checks it). Prints the ratio of the
// two on a line of its own, "ratio: N.NN"; everything beside the modular exponentiations
// should add little.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "RegHarness.h"
#include "inc/WscError.h"
#include "regprot/RegProt.h"

namespace {

const char kPin[] = "12345670";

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

void BM_DiffieHellmanFloor(benchmark::State& state) {
    for (auto _ : state) {
        try {
            DhKeyPtr a;
            DhKeyPtr b;
            CByteBuffer pubA;
            CByteBuffer pubB;
            if (CRegProt::MakeDhKeyPair(a, pubA) != RES_SUCCESS ||
                CRegProt::MakeDhKeyPair(b, pubB) != RES_SUCCESS) {
                state.SkipWithError("key pair failed");
                break;
            }
            DhKeyPtr peerOfA;
            DhKeyPtr peerOfB;
            CRegProt::MakeDhPeerKey(pubB.GetBuf(), pubB.GetLength(), peerOfA);
            CRegProt::MakeDhPeerKey(pubA.GetBuf(), pubA.GetLength(), peerOfB);
            CByteBuffer secretA;
            CByteBuffer secretB;
            CRegProt::DhSharedSecret(a.get(), peerOfA.get(), secretA);
            CRegProt::DhSharedSecret(b.get(), peerOfB.get(), secretB);
            benchmark::DoNotOptimize(secretA.GetBuf());
            benchmark::DoNotOptimize(secretB.GetBuf());
        } catch (...) {
            state.SkipWithError("shared secret failed");
            break;
        }
    }
}

// Repetitions of the two interleave (see main) and the fastest of each counts, so a busy
// machine slows both alike and the ratio stays put.
BENCHMARK(BM_Registration)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_DiffieHellmanFloor)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);

// The console report, plus the best CPU time per iteration of each benchmark for the ratio.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, so a piped ratio line carries no escape codes.
    CRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double t = run.GetAdjustedCPUTime();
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
    double floor = reporter.Time("BM_DiffieHellmanFloor");
    if (registration <= 0 || floor <= 0) {
        fprintf(stderr, "both benchmarks must run for the ratio\n");
        return 1;
    }
    printf("ratio: %.2f\n", registration / floor);
    return 0;
}
